#pragma once
// Semantic versions and their precedence, for deciding whether an offered update is newer.
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brontal::shell::updater {

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre_release;  // the dot-separated identifiers after "-"
  std::string build;                     // after "+"; no part of the order
};

// MAJOR.MINOR.PATCH[-PRE][+BUILD] with the usual rules (no leading zeros in numbers, no empty
// identifiers); one leading "v" is tolerated, as release tags often carry it.
std::optional<SemVer> parse_semver(std::string_view text);

// Precedence: numbers first, then a pre-release sorts before its release, identifiers compared
// one by one (numeric ones as numbers and below alphanumeric ones); build metadata is ignored.
std::strong_ordering compare(const SemVer& a, const SemVer& b);

}  // namespace brontal::shell::updater
