#include "shell/asset_scope.hpp"

#include <cstdlib>
#include <fstream>
#include <map>

#include "core/paths.hpp"

namespace brontal::shell {

namespace fs = std::filesystem;

namespace {

// Unset, empty and relative values all count as absent, so the callers fall back to their default.
std::optional<fs::path> absolute_env(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v || v[0] != '/') return std::nullopt;
  return fs::path(v);
}

std::optional<fs::path> xdg_dir(const char* var, const char* fallback) {
  if (auto p = absolute_env(var)) return p;
  auto home = core::home_dir();
  if (!home) return std::nullopt;
  return *home / fallback;
}

// XDG_<NAME>_DIR from user-dirs.dirs, whose values are "$HOME/..." or absolute.
std::optional<fs::path> user_dir(const std::string& key) {
  // The first line with the key decides; without the file or the line there is no folder, and no
  // default is guessed.
  auto config = xdg_dir("XDG_CONFIG_HOME", ".config");
  auto home = core::home_dir();
  if (!config || !home) return std::nullopt;
  std::ifstream in(*config / "user-dirs.dirs");
  std::string line;
  const std::string prefix = "XDG_" + key + "_DIR=";
  while (std::getline(in, line)) {
    if (!line.starts_with(prefix)) continue;
    std::string v = line.substr(prefix.size());
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    if (v.starts_with("$HOME/")) return *home / v.substr(6);
    if (v == "$HOME") return std::nullopt;  // "disabled" in xdg-user-dirs terms
    if (!v.empty() && v[0] == '/') return fs::path(v);
    return std::nullopt;
  }
  return std::nullopt;
}

// Compares whole path components, so /home/ab is not below /home/a. Hidden names are refused only
// past the base: with base /home/u, /home/u/.ssh/key fails, while with base /home/u/.cache,
// /home/u/.cache/a.png passes.
bool is_below(const fs::path& path, const fs::path& base) {
  auto p = path.begin();
  for (auto b = base.begin(); b != base.end(); ++b, ++p) {
    if (b->empty()) continue;  // a trailing separator
    if (p == path.end() || *p != *b) return false;
  }
  if (p == path.end()) return false;  // the base itself is no file of the scope
  for (; p != path.end(); ++p) {
    auto s = p->native();
    if (s.empty() || s[0] == '.') return false;
  }
  return true;
}

}  // namespace

std::optional<fs::path> scope_pattern_base(std::string_view pattern, const std::string& identifier) {
  auto name = pattern;
  if (name.ends_with("/**")) name.remove_suffix(3);
  if (name == "$HOME") return core::home_dir();
  if (name == "$TEMP") {
    std::error_code ec;
    auto t = fs::temp_directory_path(ec);
    if (ec) return std::nullopt;
    return t;
  }
  static const std::map<std::string_view, std::string> user_dirs = {
      {"$DOWNLOAD", "DOWNLOAD"}, {"$DOCUMENT", "DOCUMENTS"}, {"$DESKTOP", "DESKTOP"},
      {"$PICTURE", "PICTURES"},  {"$VIDEO", "VIDEOS"},       {"$AUDIO", "MUSIC"}};
  if (auto it = user_dirs.find(name); it != user_dirs.end()) return user_dir(it->second);
  auto data = xdg_dir("XDG_DATA_HOME", ".local/share");
  auto cache = xdg_dir("XDG_CACHE_HOME", ".cache");
  if (name == "$APPDATA" || name == "$APPLOCALDATA") {
    if (!data) return std::nullopt;
    return *data / identifier;
  }
  if (name == "$APPCACHE") {
    if (!cache) return std::nullopt;
    return *cache / identifier;
  }
  if (name == "$APPLOG") {
    if (!data) return std::nullopt;
    return *data / identifier / "logs";
  }
  if (name == "$CACHE") return cache;
  if (name == "$LOCALDATA") return data;
  return std::nullopt;
}

AssetScope::AssetScope(std::vector<fs::path> bases) {
  for (auto& b : bases) {
    std::error_code ec;
    // Resolves links like resolve() does, so both sides compare equal, but accepts folders that do
    // not exist yet.
    auto c = fs::weakly_canonical(b, ec);
    bases_.push_back(ec ? b.lexically_normal() : c);
  }
}

AssetScope AssetScope::from_patterns(const std::vector<std::string>& patterns, const std::string& identifier) {
  std::vector<fs::path> bases;
  for (const auto& p : patterns)
    if (auto b = scope_pattern_base(p, identifier)) bases.push_back(*b);
  return AssetScope(std::move(bases));
}

// Links and ".." are resolved before the comparison, so a link inside a base that points elsewhere
// is judged by its target. The file must exist. Callers should open the returned path, since that
// is the one that was checked.
Result<fs::path> AssetScope::resolve(const fs::path& requested) const {
  if (!requested.is_absolute()) return fail("asset path is not absolute");
  std::error_code ec;
  auto canonical = fs::canonical(requested, ec);
  if (ec) return fail("asset path cannot be resolved: " + ec.message());
  for (const auto& base : bases_)
    if (is_below(canonical, base)) return canonical;
  return fail("asset path is outside the allowed scope");
}

Result<std::string> percent_decode(std::string_view text) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      // Both digits must be there: "%2F" has size 3 and passes at i = 0, "%2" fails.
      if (i + 2 >= text.size()) return fail("malformed percent escape");
      int hi = hex(text[i + 1]), lo = hex(text[i + 2]);
      if (hi < 0 || lo < 0) return fail("malformed percent escape");
      // For "%2F" this is 2 * 16 + 15 = 47, the slash.
      c = static_cast<char>(hi * 16 + lo);
      i += 2;
    }
    // Covers a raw NUL as well as "%00"; C file functions would end the path there.
    if (c == '\0') return fail("NUL in path");
    out.push_back(c);
  }
  return out;
}

// With size 1000, "bytes=200-299" gives 200 to 299, "bytes=900-" and "bytes=-100" both give 900 to
// 999. Both ends are inclusive. A header that cannot be parsed yields the whole file rather than
// an error.
ByteRange parse_byte_range(std::string_view header, std::uint64_t size) {
  ByteRange whole;
  if (!header.starts_with("bytes=")) return whole;
  auto spec = header.substr(6);
  // Of several ranges only the first is used.
  if (auto comma = spec.find(','); comma != std::string_view::npos) spec = spec.substr(0, comma);
  while (!spec.empty() && spec.front() == ' ') spec.remove_prefix(1);
  while (!spec.empty() && spec.back() == ' ') spec.remove_suffix(1);
  auto dash = spec.find('-');
  if (dash == std::string_view::npos) return whole;
  auto num = [](std::string_view s, std::uint64_t& out) {
    // Nineteen digits always fit in 64 bits, so the sum below cannot overflow.
    if (s.empty() || s.size() > 19) return false;
    out = 0;
    for (char c : s) {
      if (c < '0' || c > '9') return false;
      out = out * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return true;
  };
  auto a = spec.substr(0, dash), b = spec.substr(dash + 1);
  ByteRange r;
  r.kind = ByteRange::Kind::Partial;
  std::uint64_t x = 0, y = 0;
  if (a.empty()) {  // the last y bytes
    if (!num(b, y)) return whole;
    if (y == 0 || size == 0) return {ByteRange::Kind::Unsatisfiable, 0, 0};
    // Asking for more than the file holds gives all of it.
    r.first = y >= size ? 0 : size - y;
    r.last = size - 1;
    return r;
  }
  if (!num(a, x)) return whole;
  // Also catches size 0, so size - 1 below cannot wrap around.
  if (x >= size) return {ByteRange::Kind::Unsatisfiable, 0, 0};
  if (b.empty()) {
    r.first = x;
    r.last = size - 1;
    return r;
  }
  if (!num(b, y) || y < x) return whole;
  r.first = x;
  // An end past the file is cut to its last byte: "bytes=900-5000" of 1000 bytes ends at 999.
  r.last = std::min(y, size - 1);
  return r;
}

}  // namespace brontal::shell
