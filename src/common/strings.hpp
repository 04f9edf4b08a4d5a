#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace brontal {

// Trims Unicode white space (as the platform's standard trim does) from both ends of UTF-8 text.
std::string trim(std::string_view text);
bool is_blank(std::string_view text);

// Text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);
// At most max_bytes of text, cut on a character boundary, with a note of the full length when
// cut, so one huge peer text cannot flood the log.
std::string cut_to_length(std::string text, std::size_t max_bytes);
// The most of one peer text that a log line carries.
inline constexpr std::size_t kLogTextLimit = 16384;

// Lower-cases ASCII A-Z only; every other byte stays.
std::string ascii_lower(std::string_view text);

// Parses a decimal u32 with an optional leading "+"; nothing else is accepted.
bool parse_u32(std::string_view text, unsigned int& out);

// Every control character but the tab escaped (\n, \r, else \u00XX; C1 controls of UTF-8 too),
// so a peer's text can neither forge log lines nor drive the terminal that shows them.
std::string escape_control_chars(std::string_view text);

// Text in double quotes with quotes, backslashes, tabs and line breaks escaped, as paths and
// names appear in log lines.
std::string debug_quoted(std::string_view text);

// Standard base64 with "=" padding.
std::string base64_encode(std::string_view bytes);

// The first `max_chars` characters of UTF-8 text, never cut inside a character.
std::string utf8_prefix(std::string_view text, std::size_t max_chars);

std::vector<std::string> split(std::string_view text, char sep);
std::string join(const std::vector<std::string>& parts, std::string_view sep);

}  // namespace brontal
