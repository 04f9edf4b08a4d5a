/*
 * Checks mask_secret on empty, short, ASCII and multi-byte secrets; each result must also be valid
 * UTF-8.
 */
#include <gtest/gtest.h>

#include "common/mask.hpp"
#include "common/strings.hpp"

namespace brontal {
namespace {

// Each end keeps at most four bytes: in "ab密钥..." the fourth byte falls inside 密, so the head is
// "ab".
TEST(MaskSecret, KeepsWholeCharactersOfHeadAndTail) {
  struct Case {
    std::string secret;
    std::string want;
  } cases[] = {
      {"", ""},
      {"short-secret", "****"},
      {"tls-token-0123456789abcdef", "tls-****cdef"},
      // Three-byte characters across both cuts: only whole ones are kept.
      {"密钥密钥密钥密钥密钥", "密****钥"},
      {"ab密钥0123456789cd密", "ab****d密"},
      {"a密钥0123456789c密钥", "a密****钥"},
  };
  for (const auto& c : cases) {
    auto masked = mask_secret(c.secret);
    EXPECT_EQ(masked, c.want) << c.secret;
    EXPECT_TRUE(is_valid_utf8(masked)) << c.secret;
  }
}

}  // namespace
}  // namespace brontal
