#pragma once
// Which local files the page may load through the asset protocol, and the small pieces of
// HTTP the protocol answers with (percent-decoding of the address, byte ranges).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace brontal::shell {

// The base directory a scope pattern such as "$HOME/**" names on this machine, from the
// environment and the XDG user directories; nothing when the machine has none.
std::optional<std::filesystem::path> scope_pattern_base(std::string_view pattern,
                                                       const std::string& identifier);

class AssetScope {
 public:
  AssetScope() = default;
  explicit AssetScope(std::vector<std::filesystem::path> bases);
  static AssetScope from_patterns(const std::vector<std::string>& patterns, const std::string& identifier);

  // The canonical path of a file the page may load: symlinks and ".." resolved first, then it
  // must lie below a base with no component below that base beginning with a dot.
  Result<std::filesystem::path> resolve(const std::filesystem::path& requested) const;
  const std::vector<std::filesystem::path>& bases() const { return bases_; }

 private:
  std::vector<std::filesystem::path> bases_;
};

// "%2Fhome%2Fa%20b" -> "/home/a b"; malformed escapes and NUL bytes are refused.
Result<std::string> percent_decode(std::string_view text);

struct ByteRange {
  enum class Kind { Whole, Partial, Unsatisfiable } kind = Kind::Whole;
  std::uint64_t first = 0;
  std::uint64_t last = 0;  // inclusive
};

// A "Range" header against a file of `size` bytes. Only the first range of a list is served;
// a header that is not a byte range is ignored (the whole file).
ByteRange parse_byte_range(std::string_view header, std::uint64_t size);

}  // namespace brontal::shell
