#pragma once
// The update package: a gzip tar of the program folder. Every entry is checked before anything
// is written: paths stay inside the folder, links point inside it, and nothing is written
// through a link.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace brontal::shell::updater {

enum class EntryKind { File, Directory, Symlink, Hardlink, Other };

struct ArchiveEntry {
  std::string path;         // as the archive names it
  EntryKind kind = EntryKind::File;
  std::string link_target;  // symlinks: the link's text; hard links: the archive path it names
  std::uint64_t size = 0;   // files: the size the archive declares
};

// What a package may unpack to, so that a small download cannot fill the disk: the sum of its
// files' sizes and the number of its entries.
struct ExtractLimits {
  std::uint64_t max_bytes = 4ull << 30;
  std::size_t max_entries = 200'000;
};

// "./bin//x/" -> "bin/x"; "." and "./" -> "" (the folder itself). Absolute paths and ".." fail.
Result<std::string> normalise_entry_path(std::string_view path);

// The whole list, since a link's meaning depends on the other links: refuses absolute paths,
// "..", entries listed twice, entries below a link, symbolic links that leave the folder (also
// through other links of the archive), hard links to anything but an earlier file, and every
// other kind of entry.
Result<void> check_entries(const std::vector<ArchiveEntry>& entries);

// Fails as soon as the entries pass a limit.
Result<std::vector<ArchiveEntry>> list_entries(std::string_view package, const ExtractLimits& limits = {});

// Checks the entries, then writes them into `dest`, an empty folder.
Result<void> extract_package(std::string_view package, const std::filesystem::path& dest,
                             const ExtractLimits& limits = {});

}  // namespace brontal::shell::updater
