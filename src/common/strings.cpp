/*
 * Text helpers that work on bytes and keep UTF-8 intact where characters matter. Trimming,
 * validation and lossy conversion share one strict decoder, which reports a bad sequence as length
 * 0, and each caller decides what that means: stop, refuse or replace. The cutting helpers don't
 * decode; they only recognise continuation bytes by their top two bits, 10.
 */
#include "common/strings.hpp"

#include <cstdint>
#include <limits>

namespace brontal {
namespace {

// Decodes one code point at `i`; returns its length, or 0 when the sequence is invalid.
size_t decode_at(std::string_view s, size_t i, char32_t& cp) {
  auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) { cp = b0; return 1; }
  size_t len; char32_t min;
  // The lead byte gives the length and the top bits of the code point. `min` is the smallest value
  // that needs that length, for the overlong check below.
  if ((b0 & 0xE0) == 0xC0) { len = 2; cp = b0 & 0x1F; min = 0x80; }
  else if ((b0 & 0xF0) == 0xE0) { len = 3; cp = b0 & 0x0F; min = 0x800; }
  else if ((b0 & 0xF8) == 0xF0) { len = 4; cp = b0 & 0x07; min = 0x10000; }
  else return 0;
  if (i + len > s.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: E2 82 AC starts as 0x2, becomes 0x82, then 0x20AC.
    cp = (cp << 6) | (b & 0x3F);
  }
  // Refuses overlong forms, values past the Unicode range and surrogates. C0 80, for instance,
  // decodes to 0, below its minimum of 0x80.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

bool is_unicode_space(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
    case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// Length of the code point that ends at `end` (exclusive), or 0 when invalid.
size_t decode_before(std::string_view s, size_t end, char32_t& cp) {
  for (size_t len = 1; len <= 4 && len <= end; ++len) {
    size_t start = end - len;
    auto b = static_cast<unsigned char>(s[start]);
    if ((b & 0xC0) == 0x80) continue;
    size_t got = decode_at(s, start, cp);
    // The sequence must end exactly at `end`. For "A" followed by a stray 0x80, the step back
    // reaches "A" with len 2 but decodes 1, so the result is 0.
    return got == len ? len : 0;
  }
  return 0;
}

}  // namespace

// Invalid bytes count as text: trimming stops at them and they are kept. The second loop stops at
// `begin`, so text made only of white space gives an empty string.
std::string trim(std::string_view s) {
  size_t begin = 0;
  while (begin < s.size()) {
    char32_t cp;
    size_t n = decode_at(s, begin, cp);
    if (n == 0 || !is_unicode_space(cp)) break;
    begin += n;
  }
  size_t end = s.size();
  while (end > begin) {
    char32_t cp;
    size_t n = decode_before(s, end, cp);
    if (n == 0 || !is_unicode_space(cp)) break;
    end -= n;
  }
  return std::string(s.substr(begin, end - begin));
}

bool is_blank(std::string_view text) { return trim(text).empty(); }

namespace {

// Length of the invalid run at `i`: the lead byte and the continuation bytes that still fit a
// well-formed sequence.
size_t maximal_subpart(std::string_view s, size_t i) {
  auto at = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char lead = at(i);
  size_t need;
  // Four lead bytes narrow this range, which rules out overlong forms (E0, F0), surrogates (ED)
  // and values above 0x10FFFF (F4). So E2 82 before "A" is one run of 2, while ED A0 80 gives
  // three runs of 1.
  unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    // Stray continuation bytes and bytes that can't lead a sequence. The length is never 0, so the
    // loop in lossy_utf8 always advances.
    return 1;
  }
  size_t len = 1;
  for (size_t k = 0; k < need && i + len < s.size(); ++k) {
    unsigned char b = at(i + len);
    if (k == 0 ? (b < lo || b > hi) : (b < 0x80 || b > 0xBF)) break;
    ++len;
  }
  return len;
}

}  // namespace

std::string lossy_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    char32_t cp;
    size_t n = decode_at(s, i, cp);
    if (n == 0) {
      // One replacement for each maximal subpart: the longest run that begins like a valid
      // sequence (the standard decoders' rule); a byte that starts none is a run of its own.
      out += "\xEF\xBF\xBD";
      i += maximal_subpart(s, i);
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

bool is_valid_utf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    char32_t cp;
    size_t n = decode_at(s, i, cp);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string cut_to_length(std::string text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  std::size_t total = text.size();
  // text[end] is the first byte dropped; if it is a continuation byte, the cut would fall inside a
  // character. Cutting the three bytes of "aé" to 2 backs off to 1 and keeps "a". The note is
  // added on top of max_bytes.
  std::size_t end = max_bytes;
  // Back off continuation bytes so the cut never splits a character.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  text += "… (cut, " + std::to_string(total) + " bytes in all)";
  return text;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool parse_u32(std::string_view text, unsigned int& out) {
  // Only one sign is removed, so "+" alone and "++1" are both refused.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return false;
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked after each digit, so `v` stays far below the 64-bit limit however long the input is.
    // `out` is written only on success.
    if (v > std::numeric_limits<unsigned int>::max()) return false;
  }
  out = static_cast<unsigned int>(v);
  return true;
}

std::string escape_control_chars(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  auto coded = [&out](unsigned char c) {
    out += "\\u00";
    out += kHex[c >> 4];
    out += kHex[c & 0xf];
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    // A tab neither breaks a line nor drives a terminal: it stays.
    else if ((c < 0x20 && c != '\t') || c == 0x7f) coded(c);
    // U+0080..U+009F are two bytes in UTF-8: C2 80..C2 9F.
    else if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
             static_cast<unsigned char>(text[i + 1]) <= 0x9f)
      coded(static_cast<unsigned char>(text[++i]));
    else out += static_cast<char>(c);
  }
  return out;
}

std::vector<std::string> split(std::string_view text, char sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t pos = text.find(sep, start);
    if (pos == std::string_view::npos) {
      // The rest after the last separator is always added, even when empty: "" gives one empty
      // part and "a,,b" gives three.
      parts.emplace_back(text.substr(start));
      return parts;
    }
    parts.emplace_back(text.substr(start, pos - start));
    start = pos + 1;
  }
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

std::string base64_encode(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Four characters for each group of three bytes, rounded up: 4 bytes reserve 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                 static_cast<unsigned char>(bytes[i + 2]);
    // Cuts the 24 bits into four 6-bit indexes, highest first: "Man" is 0x4D616E, giving 19, 22,
    // 5, 46, or "TWFu".
    for (int shift : {18, 12, 6, 0}) out += kAlphabet[(v >> shift) & 63];
  }
  if (std::size_t rest = bytes.size() - i; rest > 0) {
    // One or two bytes are left; the missing low bits stay zero and "=" fills the group to four.
    // "M" becomes "TQ==".
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::string utf8_prefix(std::string_view text, std::size_t max_chars) {
  std::size_t pos = 0;
  // Counts code points, not bytes: each round takes one byte and the continuation bytes after it,
  // so two characters of "aéb" are 3 bytes.
  for (std::size_t n = 0; pos < text.size() && n < max_chars; ++n) {
    ++pos;
    while (pos < text.size() && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80) ++pos;
  }
  return std::string(text.substr(0, pos));
}

std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      // Doubled so that a backslash followed by "n" in the text stays distinct from an escaped
      // line break.
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: out += c;
    }
  }
  return out + "\"";
}

}  // namespace brontal
