/*
 * Checks the parsing and ordering of semantic versions. The first table parses strings in pairs
 * and compares the sign of their order; the second holds texts the parser must refuse, followed by
 * one full version taken apart field by field.
 */
#include "shell/updater/version.hpp"

#include <gtest/gtest.h>

namespace brontal::shell::updater {
namespace {

TEST(SemVerTest, OrdersByPrecedence) {
  // Number parts compare by value: 0.2.32 is above 0.2.4 because 32 > 4, though as text "3" sorts
  // before "4". Build metadata after the plus sign must not affect the order.
  struct Case {
    const char* a;
    const char* b;
    int expected;  // sign of a <=> b
  } cases[] = {
      {"0.2.33", "0.2.32", 1},
      {"0.2.32", "0.2.32", 0},
      {"0.2.31", "0.2.32", -1},
      {"0.10.0", "0.9.9", 1},  // numbers, not text
      {"1.0.0", "0.99.99", 1},
      {"0.2.32", "0.2.4", 1},
      {"1.0.0-alpha", "1.0.0", -1},
      {"1.0.0-alpha", "1.0.0-alpha.1", -1},
      {"1.0.0-alpha.1", "1.0.0-alpha.beta", -1},
      {"1.0.0-alpha.beta", "1.0.0-beta", -1},
      {"1.0.0-beta.2", "1.0.0-beta.11", -1},
      {"1.0.0-beta.11", "1.0.0-rc.1", -1},
      {"1.0.0-rc.1", "1.0.0", -1},
      {"1.0.0+build.5", "1.0.0", 0},
      {"1.0.0+a", "1.0.0+b", 0},
      {"v0.2.33", "0.2.32", 1},
      {"18446744073709551615.0.0", "18446744073709551614.0.0", 1},
  };
  for (const auto& c : cases) {
    auto a = parse_semver(c.a), b = parse_semver(c.b);
    ASSERT_TRUE(a && b) << c.a << " " << c.b;
    auto order = compare(*a, *b);
    int sign = order < 0 ? -1 : order > 0 ? 1 : 0;
    EXPECT_EQ(sign, c.expected) << c.a << " vs " << c.b;
  }
}

TEST(SemVerTest, RefusesWhatIsNotASemanticVersion) {
  // The last entry is 2^64, one more than a 64-bit number holds, so it must be refused and not
  // wrap round to 0.
  for (const char* bad : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.02.3", "1.2.03", "1.2.3-", "1.2.3-01",
                          "1.2.3-a..b", "1.2.3+", "1.2.3+a..b", "1.2.3-a_b", "a.b.c", " 1.2.3", "1.2.3 ", "vv1.2.3",
                          "-1.2.3", "1.2.-3", "18446744073709551616.0.0"})
    EXPECT_FALSE(parse_semver(bad)) << bad;
  auto v = parse_semver("1.2.3-rc.1+build.7");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->major, 1u);
  EXPECT_EQ(v->minor, 2u);
  EXPECT_EQ(v->patch, 3u);
  EXPECT_EQ(v->pre_release, (std::vector<std::string>{"rc", "1"}));
  EXPECT_EQ(v->build, "build.7");
}

}  // namespace
}  // namespace brontal::shell::updater
