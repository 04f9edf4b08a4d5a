/*
 * Checks three text helpers with tables of input and expected output: replacing invalid UTF-8,
 * escaping control characters and cutting long text. The cases sit at byte boundaries, where a
 * wrong step would split or swallow a character.
 */
#include <gtest/gtest.h>

#include "common/strings.hpp"

namespace brontal {
namespace {

// Invalid input: one replacement character for each maximal subpart, as standard decoders give.
TEST(LossyUtf8, OneReplacementPerMaximalSubpart) {
  // U+FFFD, the replacement character, in UTF-8.
  const std::string R = "\xEF\xBF\xBD";
  // `E2 82` is a good start of a three-byte character, so the two bytes share one replacement. `E0
  // 80` is not a possible start, so each byte is replaced on its own.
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

// Log lines quote peers' texts: no control character may pass raw, and other text is untouched.
TEST(EscapeControlChars, EveryControlCharacterIsEscaped) {
  // The NUL case passes its length of 4, since the string would otherwise end at the NUL. `C2 9B`
  // is the control U+009B and is escaped as one character, while `C2 A0` lies just past that range
  // and stays.
  struct Case {
    const char* name;
    std::string in, out;
  } cases[] = {
      {"line breaks", "a\r\nb", "a\\r\\nb"},
      {"a tab stays", "a\tb", "a\tb"},
      {"escape sequence", "\x1b[2J\x1b]0;title\x07", "\\u001b[2J\\u001b]0;title\\u0007"},
      {"NUL and DEL", std::string("a\0b\x7f", 4), "a\\u0000b\\u007f"},
      {"C1 control in UTF-8", "x\xC2\x9B" "1m", "x\\u009b1m"},
      {"text outside ASCII stays", "\xC2\xA0\xC3\xA9\xE4\xB8\xAD", "\xC2\xA0\xC3\xA9\xE4\xB8\xAD"},
      {"a lone C2 at the end stays", "x\xC2", "x\xC2"},
      {"backslashes and quotes stay", "\\n \"q\"", "\\n \"q\""},
  };
  for (const auto& c : cases) EXPECT_EQ(escape_control_chars(c.in), c.out) << c.name;
}

TEST(CutToLength, CutsOnACharacterBoundaryAndSaysHowLongTheTextWas) {
  // `max` bounds the bytes kept from the input, not the result, which grows by the notice. With
  // two three-byte characters and a limit of 4, only the first fits.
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
