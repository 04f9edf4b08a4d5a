#include <gtest/gtest.h>

#include "common/strings.hpp"

namespace brontal {
namespace {

// Invalid input: one replacement character for each maximal subpart, as standard decoders give.
TEST(LossyUtf8, OneReplacementPerMaximalSubpart) {
  const std::string R = "\xEF\xBF\xBD";
  struct Case {
    const char* name;
    std::string in, out;
  } cases[] = {
      {"valid text is kept", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"stray continuation bytes", "\x80\x80x", R + R + "x"},
      {"truncated three-byte sequence", "\xE2\x82x", R + "x"},
      {"truncated at the end", "x\xF0\x9F\x98", "x" + R},
      {"overlong two-byte form", "\xC0\x80", R + R},
      {"overlong three-byte form", "\xE0\x80\x80", R + R + R},
      {"surrogate", "\xED\xA0\x80", R + R + R},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", R + R + R + R},
      {"byte that starts nothing", "\xFFx\xFE", R + "x" + R},
      {"lead then a valid character", "\xE2\xC3\xA9", R + "\xC3\xA9"},
  };
  for (const auto& c : cases) EXPECT_EQ(lossy_utf8(c.in), c.out) << c.name;
}

TEST(CutToLength, CutsOnACharacterBoundaryAndSaysHowLongTheTextWas) {
  struct Case {
    std::string in;
    std::size_t max;
    std::string out;
  } cases[] = {
      {"short", 5, "short"},
      {"", 0, ""},
      {"abcdef", 3, "abc… (cut, 6 bytes in all)"},
      {"a\xC3\xA9z", 2, "a… (cut, 4 bytes in all)"},             // é would be split
      {"\xE2\x82\xAC\xE2\x82\xAC", 4, "\xE2\x82\xAC… (cut, 6 bytes in all)"},
      {"\xF0\x9F\x98\x80!", 3, "… (cut, 5 bytes in all)"},
  };
  for (const auto& c : cases) EXPECT_EQ(cut_to_length(c.in, c.max), c.out) << c.in;
}

}  // namespace
}  // namespace brontal
