/*
 * Breaks absolute addresses into scheme, user part, host, port with path, query and fragment, and
 * joins them into one string again. Schemes that have a default port go through the hand-written
 * browser rules here, using the host, path and percent-encoding helpers; other schemes go through
 * Boost.URL's generic parser. Both branches fill the same pieces, and the joined address is a
 * stored copy that must be rebuilt after a piece changes. Input that cannot be parsed gives an
 * error result with a short reason. Form-encoded pairs are a layer over the query: reading decodes
 * the stored text, writing replaces it and rebuilds the address.
 */
#include "net/url.hpp"

#include <algorithm>
#include <array>
#include <boost/url.hpp>
#include <boost/url/src.hpp>  // Boost.URL is header-only here: compiled into this one file
#include <cstdint>
#include <optional>

#include "common/strings.hpp"

namespace brontal::net {
namespace {

namespace urls = boost::urls;

bool is_alpha(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool is_hex(unsigned char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Expects a byte that is_hex() accepts. Setting bit 0x20 folds upper case onto lower, so 'B'
// (0x42) becomes 'b' (0x62) and gives 1 + 10 = 11.
int hex_value(unsigned char c) {
  if (is_digit(c)) return c - '0';
  return (c | 0x20) - 'a' + 10;
}

constexpr char kUpperHex[] = "0123456789ABCDEF";

// The byte must be unsigned, so that both halves index the table with 0 to 15: 0xE9 becomes "%E9".
void append_encoded(std::string& out, unsigned char c) {
  out += '%';
  out += kUpperHex[c >> 4];
  out += kUpperHex[c & 0x0f];
}

// The browser's percent-encode sets, as predicates over one byte (non-ASCII always encoded).
bool in_c0_set(unsigned char c) { return c < 0x20 || c > 0x7e; }
bool in_fragment_set(unsigned char c) {
  return in_c0_set(c) || c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
}
// The special-query, path and userinfo sets build on this one, so a byte added here is encoded in
// all of them. The fragment set stands apart and leaves '#' alone.
bool in_query_set(unsigned char c) { return in_c0_set(c) || c == ' ' || c == '"' || c == '#' || c == '<' || c == '>'; }
bool in_special_query_set(unsigned char c) { return in_query_set(c) || c == '\''; }
bool in_path_set(unsigned char c) { return in_query_set(c) || c == '?' || c == '`' || c == '{' || c == '}'; }
bool in_userinfo_set(unsigned char c) {
  return in_path_set(c) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || (c >= '[' && c <= '^') ||
         c == '|';
}

// '%' is in none of the sets, so an escape already in the text passes through: "%20" stays "%20"
// and does not become "%2520".
template <class Pred>
std::string encode_with(std::string_view text, Pred in_set) {
  std::string out;
  for (unsigned char c : text) {
    if (in_set(c))
      append_encoded(out, c);
    else
      out += static_cast<char>(c);
  }
  return out;
}

// Decodes in a single pass, so "%2541" gives "%41" and not "A". The result may hold any byte,
// including NUL or broken UTF-8; parse_host() checks it and the form parser repairs it.
std::string percent_decode(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    // Both digits must lie inside the text: for "a%4" at i = 1 the test 3 < 3 fails, and the '%'
    // is copied as it is.
    if (c == '%' && i + 2 < text.size() && is_hex(static_cast<unsigned char>(text[i + 1])) &&
        is_hex(static_cast<unsigned char>(text[i + 2]))) {
      out += static_cast<char>(hex_value(static_cast<unsigned char>(text[i + 1])) * 16 +
                               hex_value(static_cast<unsigned char>(text[i + 2])));
      i += 2;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Having a default port also selects the browser rules: WebUrl::parse() tests this result to
// choose its branch and later dereferences it unchecked. Adding a scheme here therefore changes
// how its addresses are parsed. The scheme must already be in lower case.
std::optional<int> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

// One dotted part of an IPv4 host: decimal, 0x-hex or 0-octal.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  int radix = 10;
  // "0x7f" gives 127 and "017" gives 15, while "08" is refused because 8 is no octal digit. A lone
  // "0" stays decimal.
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    radix = 16;
    s.remove_prefix(2);
  } else if (s.size() >= 2 && s[0] == '0') {
    radix = 8;
    s.remove_prefix(1);
  }
  // Only a bare "0x" gets here with nothing left, and it counts as zero.
  if (s.empty()) return 0;
  std::uint64_t n = 0;
  for (unsigned char c : s) {
    int d;
    if (radix == 16 && is_hex(c))
      d = hex_value(c);
    else if (is_digit(c) && c - '0' < radix)
      d = c - '0';
    else
      return std::nullopt;
    // Past 2^40 the number fits no place; keep it there so the caller still sees a number.
    n = std::min<std::uint64_t>(n * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(d), 1ull << 40);
  }
  return n;
}

// The list is never empty: text without a dot, even empty text, gives one part, so callers may use
// back() unchecked. "1.2." gives "1", "2" and "". The parts are views into the host, which must
// outlive them.
std::vector<std::string_view> split_dots(std::string_view host) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t dot = host.find('.', start);
    parts.push_back(host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts;
}

// Decides whether the host has to be an IPv4 address. After a yes there is no way back to a name,
// so "a.99" is refused by parse_ipv4() and not kept as a name. One trailing dot is ignored.
bool ends_in_number(std::string_view host) {
  auto parts = split_dots(host);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  // Digits alone are enough, even where the number parse fails: "09" is bad octal, yet it must
  // mark the host as numeric so that it is refused.
  bool all_digits = !last.empty();
  for (unsigned char c : last) all_digits = all_digits && is_digit(c);
  return all_digits || parse_ipv4_number(last).has_value();
}

Result<std::string> parse_ipv4(std::string_view host) {
  auto parts = split_dots(host);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return fail("invalid IPv4 address");
  std::vector<std::uint64_t> numbers;
  for (auto p : parts) {
    auto n = parse_ipv4_number(p);
    if (!n) return fail("invalid IPv4 address");
    numbers.push_back(*n);
  }
  for (size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return fail("invalid IPv4 address");
  std::uint64_t limit = 1ull << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return fail("invalid IPv4 address");
  std::uint64_t v = numbers.back();
  for (size_t i = 0; i + 1 < numbers.size(); ++i) v += numbers[i] << (8 * (3 - i));
  return std::to_string((v >> 24) & 255) + "." + std::to_string((v >> 16) & 255) + "." +
         std::to_string((v >> 8) & 255) + "." + std::to_string(v & 255);
}

// Takes the text between the brackets and returns the shortened form with the brackets put back,
// so that different spellings of an address compare equal.
Result<std::string> parse_ipv6(std::string_view inside) {
  auto r = urls::parse_ipv6_address(inside);
  if (!r) return fail("invalid IPv6 address");
  auto bytes = r->to_bytes();
  std::array<unsigned, 8> pieces{};
  for (size_t i = 0; i < 8; ++i) pieces[i] = (unsigned(bytes[2 * i]) << 8) | bytes[2 * i + 1];
  // The longest run of two or more zero pieces is written as "::" (the first of equal runs).
  int best = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    if (pieces[static_cast<size_t>(i)] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && pieces[static_cast<size_t>(j)] == 0) ++j;
    // The strict comparison against a starting length of 1 leaves a single zero piece alone and
    // keeps the first of two equal runs.
    if (j - i > best_len) {
      best = i;
      best_len = j - i;
    }
    i = j;
  }
  std::string out = "[";
  constexpr char kLowerHex[] = "0123456789abcdef";
  for (int i = 0; i < 8; ++i) {
    if (i == best) {
      // The piece before the run has already written one ':', so a second completes the "::"; at
      // the start both are needed. For ::1 the run covers pieces 0 to 6, i moves on to 7, and the
      // result is "[::1]".
      out += i == 0 ? "::" : ":";
      i += best_len - 1;
      continue;
    }
    unsigned p = pieces[static_cast<size_t>(i)];
    std::string h;
    // The body runs at least once, so a zero piece outside the run is written as "0".
    do {
      h.insert(h.begin(), kLowerHex[p & 15]);
      p >>= 4;
    } while (p);
    out += h;
    if (i < 7) out += ':';
  }
  return out + "]";
}

bool is_forbidden_domain_byte(unsigned char c) {
  switch (c) {
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
    // The host is decoded before this test, so a '%' still present came from a broken escape or
    // from "%25".
    case '%':
      return true;
    default:
      return c < 0x20 || c == 0x7f;
  }
}

// Decoding comes first, so that an escaped '/' is refused just like a plain one, and "%31" counts
// as a digit in the number test.
Result<std::string> parse_host(std::string_view raw) {
  if (raw.empty()) return fail("empty host");
  if (raw.front() == '[') {
    // This also catches a lone "[", so the subtraction of 2 below cannot wrap.
    if (raw.back() != ']') return fail("invalid IPv6 address");
    return parse_ipv6(raw.substr(1, raw.size() - 2));
  }
  std::string host = percent_decode(raw);
  for (unsigned char c : host) {
    if (c >= 0x80) return fail("international domain names are not supported");
    if (is_forbidden_domain_byte(c)) return fail("invalid domain character");
  }
  host = ascii_lower(host);
  if (ends_in_number(host)) return parse_ipv4(host);
  return host;
}

// The path of a special address: backslashes count as slashes, dot segments are resolved.
std::string normalize_special_path(std::string_view path) {
  // Drops only the one slash that the return puts back; further slashes stay as empty segments, so
  // "/a//b" keeps both.
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t slash = path.find('/', start);
    bool last = slash == std::string_view::npos;
    std::string seg(path.substr(start, last ? std::string_view::npos : slash - start));
    std::string lower = ascii_lower(seg);
    bool single = lower == "." || lower == "%2e";
    bool dbl = lower == ".." || lower == ".%2e" || lower == "%2e." || lower == "%2e%2e";
    // ".." at the root removes nothing. A dot segment at the end leaves an empty segment behind,
    // which keeps the closing slash: "/a/b/.." becomes "/a/".
    if (dbl) {
      if (!out.empty()) out.pop_back();
      if (last) out.emplace_back();
    } else if (single) {
      if (last) out.emplace_back();
    } else {
      out.push_back(encode_with(seg, in_path_set));
    }
    if (last) break;
    start = slash + 1;
  }
  return "/" + join(out, "/");
}

}  // namespace

Result<WebUrl> WebUrl::parse(std::string_view text) {
  // Surrounding controls and spaces go, tabs and line breaks anywhere are ignored.
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  std::string input;
  for (char c : text)
    if (c != '\t' && c != '\n' && c != '\r') input += c;

  size_t colon = input.find(':');
  // Whatever stands before the first ':' is taken as the scheme, so "localhost:80" has the scheme
  // "localhost", while "example.com/a" is refused.
  bool scheme_ok = colon != std::string::npos && colon > 0 && is_alpha(static_cast<unsigned char>(input[0]));
  for (size_t i = 1; scheme_ok && i < colon; ++i) {
    auto c = static_cast<unsigned char>(input[i]);
    scheme_ok = is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.';
  }
  if (!scheme_ok) return fail("relative URL without a base");

  WebUrl u;
  u.scheme_ = ascii_lower(std::string_view(input).substr(0, colon));
  std::string_view rest = std::string_view(input).substr(colon + 1);

  if (default_port(u.scheme_)) {
    // Any run of slashes or backslashes leads to the authority.
    while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
    size_t auth_end = rest.find_first_of("/\\?#");
    std::string_view authority = rest.substr(0, auth_end);
    std::string_view tail = auth_end == std::string_view::npos ? std::string_view() : rest.substr(auth_end);

    std::string userinfo;
    // The last '@' ends the user part and the first ':' inside it starts the password:
    // "a@b:c:d@host" gives user "a%40b" and password "c%3Ad".
    size_t at = authority.rfind('@');
    if (at != std::string_view::npos) {
      std::string_view ui = authority.substr(0, at);
      authority.remove_prefix(at + 1);
      size_t c = ui.find(':');
      std::string user = encode_with(ui.substr(0, c), in_userinfo_set);
      std::string pass = c == std::string_view::npos ? "" : encode_with(ui.substr(c + 1), in_userinfo_set);
      if (!user.empty() || !pass.empty()) userinfo = user + (pass.empty() ? "" : ":" + pass) + "@";
    }

    std::string_view host_text = authority, port_text;
    bool has_port = false;
    size_t bracket = authority.rfind(']');
    size_t port_colon = authority.rfind(':');
    // A colon inside the brackets belongs to the address: "[::1]" has no port, "[::1]:80" has one.
    if (port_colon != std::string_view::npos && (bracket == std::string_view::npos || port_colon > bracket)) {
      host_text = authority.substr(0, port_colon);
      port_text = authority.substr(port_colon + 1);
      has_port = true;
    }
    auto host = parse_host(host_text);
    if (!host) return fail(host.error());
    u.host_ = *host;

    std::string port;
    if (has_port && !port_text.empty()) {
      unsigned long n = 0;
      for (unsigned char c : port_text) {
        if (!is_digit(c)) return fail("invalid port number");
        n = n * 10 + (c - '0');
        // Tested after each digit, so a long run of digits cannot overflow n.
        if (n > 65535) return fail("invalid port number");
      }
      // Compared as a number, so "0443" is dropped for https as well. An empty port, as in
      // "host:", is treated as none.
      if (static_cast<int>(n) != *default_port(u.scheme_)) port = ":" + std::to_string(n);
    }

    size_t q = tail.find('?'), h = tail.find('#');
    // npos is the largest value, so the minimum works when either mark is absent.
    size_t path_end = std::min(q, h);
    std::string path(tail.substr(0, path_end));
    for (char& c : path)
      if (c == '\\') c = '/';
    u.before_host_ = "//" + userinfo;
    u.after_host_ = port + normalize_special_path(path);
    // A '?' after the '#' is part of the fragment and starts no query.
    if (q != std::string_view::npos && (h == std::string_view::npos || q < h)) {
      u.has_query_ = true;
      u.query_ = encode_with(tail.substr(q + 1, h == std::string_view::npos ? std::string_view::npos : h - q - 1),
                             in_special_query_set);
    }
    if (h != std::string_view::npos) {
      u.has_fragment_ = true;
      u.fragment_ = encode_with(tail.substr(h + 1), in_fragment_set);
    }
  } else {
    // Other schemes: the generic syntax, kept as written.
    auto parsed = urls::parse_uri(input);
    if (!parsed) return fail(parsed.error().message());
    const urls::url_view& v = *parsed;
    if (v.has_authority()) {
      u.before_host_ = "//";
      if (v.has_userinfo()) u.before_host_ += std::string(v.encoded_userinfo()) + "@";
      u.host_ = std::string(v.encoded_host_address());
      // Boost gives the address without its brackets, and href needs them to tell its colons from
      // the port's.
      if (v.host_type() == urls::host_type::ipv6 || v.host_type() == urls::host_type::ipvfuture)
        u.host_ = "[" + u.host_ + "]";
    }
    u.after_host_ = (v.has_port() ? ":" + std::string(v.port()) : "") + std::string(v.encoded_path());
    u.has_query_ = v.has_query();
    u.query_ = std::string(v.encoded_query());
    u.has_fragment_ = v.has_fragment();
    u.fragment_ = std::string(v.encoded_fragment());
  }
  u.rebuild();
  return u;
}

// Must run after any change to the pieces, since href() returns the stored string. The flags
// decide, not the text, so an address ending in a bare "?" keeps it.
void WebUrl::rebuild() {
  href_ = scheme_ + ":" + before_host_ + host_ + after_host_;
  if (has_query_) href_ += "?" + query_;
  if (has_fragment_) href_ += "#" + fragment_;
}

QueryPairs WebUrl::query_pairs() const { return has_query_ ? parse_form_urlencoded(query_) : QueryPairs{}; }

// The fragment stays. Writing back unchanged pairs can still alter the text, for instance "%20"
// into "+".
void WebUrl::set_query_pairs(const QueryPairs& pairs) {
  has_query_ = !pairs.empty();
  query_ = serialize_form_urlencoded(pairs);
  rebuild();
}

QueryPairs parse_form_urlencoded(std::string_view text) {
  QueryPairs out;
  auto decode = [](std::string_view s) {
    std::string plus(s);
    for (char& c : plus)
      if (c == '+') c = ' ';
    // '+' is turned into a space before decoding, so that an escaped "%2B" remains a plus sign.
    return lossy_utf8(percent_decode(plus));
  };
  size_t start = 0;
  while (start <= text.size()) {
    size_t amp = text.find('&', start);
    std::string_view seq = text.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
    if (!seq.empty()) {
      size_t eq = seq.find('=');
      // Splits at the first '=': "a=b=c" gives the value "b=c", and "a" alone gives an empty
      // value. Empty stretches between '&' marks are skipped.
      std::string_view name = seq.substr(0, eq);
      std::string_view value = eq == std::string_view::npos ? std::string_view() : seq.substr(eq + 1);
      out.emplace_back(decode(name), decode(value));
    }
    if (amp == std::string_view::npos) break;
    start = amp + 1;
  }
  return out;
}

std::string serialize_form_urlencoded(const QueryPairs& pairs) {
  auto encode = [](std::string_view s) {
    std::string out;
    for (unsigned char c : lossy_utf8(s)) {
      if (is_alpha(c) || is_digit(c) || c == '*' || c == '-' || c == '.' || c == '_')
        out += static_cast<char>(c);
      else if (c == ' ')
        out += '+';
      else
        append_encoded(out, c);
    }
    return out;
  };
  std::string out;
  for (const auto& [name, value] : pairs) {
    // Each pair writes at least "=", so out is empty only before the first pair, even when names
    // are empty.
    if (!out.empty()) out += '&';
    out += encode(name) + "=" + encode(value);
  }
  return out;
}

}  // namespace brontal::net
