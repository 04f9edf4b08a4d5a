/*
 * Lists, checks and unpacks a gzip tar held in memory. extract_package reads the bytes twice: the
 * first pass collects the headers and runs check_entries over the whole list, the second opens the
 * package anew and writes to disk. The second pass relies on the first and uses normalised paths
 * without testing them, so both must read the same bytes through entry_of. Folder modes are held
 * back until the entries are written.
 */
#include "shell/updater/archive.hpp"

#include <map>
#include <memory>
#include <optional>
#include <set>

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/fs.hpp"
#include "common/strings.hpp"

namespace brontal::shell::updater {

namespace {

constexpr int kMaxLinkFollows = 40;

// Drops empty and "." parts but keeps "..", which the callers must judge: "a/./../b" gives a, ..,
// b.
std::vector<std::string> components(std::string_view path) {
  std::vector<std::string> out;
  for (auto& part : split(path, '/'))
    if (!part.empty() && part != ".") out.push_back(std::move(part));
  return out;
}

std::string unsafe(std::string_view path, std::string_view why) {
  return "the update package holds an unsafe entry `" + std::string(path) + "`: " + std::string(why);
}

// Where a link's text leads, starting in `dir` and following the archive's own links. nullopt
// when it leaves the folder (an absolute text, ".." above the top, or a link loop).
std::optional<std::vector<std::string>> resolve(const std::map<std::string, std::string>& links,
                                                std::vector<std::string> dir, std::string_view target, int& follows) {
  if (target.starts_with('/')) return std::nullopt;
  for (const auto& part : split(target, '/')) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (dir.empty()) return std::nullopt;
      dir.pop_back();
      continue;
    }
    dir.push_back(part);
    auto link = links.find(join(dir, "/"));
    if (link == links.end()) continue;
    // The count is shared by reference through the recursion, so the limit covers all links met
    // for one text; a link to itself ends at the 41st follow.
    if (++follows > kMaxLinkFollows) return std::nullopt;
    // The link's own name is removed, since its text is relative to the folder that holds it. With
    // a -> b/c, the text "a/../x" read from the top goes to b/c, then b, then b/x, and not to x.
    dir.pop_back();
    auto next = resolve(links, std::move(dir), link->second, follows);
    if (!next) return std::nullopt;
    dir = std::move(*next);
  }
  return dir;
}

// libarchive may have no text for an error, and a null must not reach std::string.
std::string archive_error(archive* a) {
  const char* text = archive_error_string(a);
  return text ? text : "unknown error";
}

// Owns the libarchive handle; open_package keeps it behind a unique_ptr, so the handle is freed
// once, on a failed open too.
struct Reader {
  archive* a = archive_read_new();
  ~Reader() { archive_read_free(a); }
};

// libarchive reads the bytes in place, so `package` must outlive the returned reader.
Result<std::unique_ptr<Reader>> open_package(std::string_view package) {
  auto r = std::make_unique<Reader>();
  archive_read_support_filter_gzip(r->a);
  archive_read_support_format_tar(r->a);
  if (archive_read_open_memory(r->a, package.data(), package.size()) != ARCHIVE_OK)
    return fail("the update package is damaged or not a gzip tar: " + archive_error(r->a));
  return r;
}

ArchiveEntry entry_of(archive_entry* e) {
  ArchiveEntry out;
  const char* path = archive_entry_pathname(e);
  out.path = path ? path : "";
  // Asked before the file type, because a tar hard link is told by its link name and may otherwise
  // read as a regular file. Its size stays 0.
  if (const char* hard = archive_entry_hardlink(e)) {
    out.kind = EntryKind::Hardlink;
    out.link_target = hard;
    return out;
  }
  switch (archive_entry_filetype(e)) {
    case AE_IFREG:
      out.kind = EntryKind::File;
      out.size = archive_entry_size_is_set(e) && archive_entry_size(e) > 0
                     ? static_cast<std::uint64_t>(archive_entry_size(e))
                     : 0;
      break;
    case AE_IFDIR: out.kind = EntryKind::Directory; break;
    case AE_IFLNK:
      out.kind = EntryKind::Symlink;
      if (const char* t = archive_entry_symlink(e)) out.link_target = t;
      break;
    default: out.kind = EntryKind::Other;
  }
  return out;
}

std::string system_error(const fs::path& path, int err) { return "cannot write " + path_text(path) + ": " + errno_text(err); }

// A parent folder may be absent from the archive or listed after its contents, so it is made on
// demand.
Result<void> make_parents(const fs::path& dest, const std::string& rel) {
  auto parent = (dest / rel).parent_path();
  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec) return fail(system_error(parent, ec.value()));
  return {};
}

Result<void> write_file(archive* a, const fs::path& path, mode_t mode, la_int64_t size_of_entry) {
  // O_EXCL and O_NOFOLLOW turn an existing file or link at this path into an error instead of
  // something to write through. The process umask still narrows the mode.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return fail(system_error(path, errno));
  const void* buf;
  size_t size;
  la_int64_t offset;
  int rc;
  while ((rc = archive_read_data_block(a, &buf, &size, &offset)) == ARCHIVE_OK) {
    const char* p = static_cast<const char*>(buf);
    while (size > 0) {
      // Each block carries its own offset, so the holes of a sparse file are skipped. pwrite may
      // take only part of a block; the loop goes on from the advanced offset.
      ssize_t n = ::pwrite(fd, p, size, offset);
      if (n < 0) {
        // Saved first, since close may change errno.
        int err = errno;
        ::close(fd);
        return fail(system_error(path, err));
      }
      p += n;
      offset += n;
      size -= static_cast<size_t>(n);
    }
  }
  if (rc != ARCHIVE_EOF) {
    ::close(fd);
    return fail("the update package is damaged: " + archive_error(a));
  }
  // A sparse tail would leave the file short of its size.
  if (::ftruncate(fd, size_of_entry) != 0 || ::fsync(fd) != 0) {
    int err = errno;
    ::close(fd);
    return fail(system_error(path, err));
  }
  ::close(fd);
  return {};
}

}  // namespace

Result<std::string> normalise_entry_path(std::string_view path) {
  if (path.starts_with('/')) return fail("an absolute path");
  auto parts = components(path);
  // Refused even where it would stay inside: "a/../b" fails.
  for (const auto& part : parts)
    if (part == "..") return fail("a path with \"..\"");
  return join(parts, "/");
}

Result<void> check_entries(const std::vector<ArchiveEntry>& entries) {
  std::map<std::string, EntryKind> kinds;
  std::map<std::string, std::string> links;  // symbolic links: path -> text
  for (const auto& e : entries) {
    auto path = normalise_entry_path(e.path);
    if (!path) return fail(unsafe(e.path, path.error()));
    // An entry such as "./" names the destination itself. It is not recorded, so it may come more
    // than once.
    if (path->empty()) {
      if (e.kind != EntryKind::Directory) return fail(unsafe(e.path, "the folder itself is not a folder"));
      continue;
    }
    if (e.kind == EntryKind::Other) return fail(unsafe(e.path, "neither a file, a folder nor a link"));
    // Compared after normalising, so "bin/x" and "./bin//x" are the same entry.
    if (kinds.count(*path)) return fail(unsafe(e.path, "listed twice"));
    if (e.kind == EntryKind::Hardlink) {
      auto target = normalise_entry_path(e.link_target);
      if (!target) return fail(unsafe(e.path, "a hard link to " + target.error()));
      // At this point `kinds` holds only the entries before this one, which enforces the order
      // that link() needs when extracting: the target must already exist.
      auto it = kinds.find(*target);
      if (it == kinds.end() || it->second != EntryKind::File)
        return fail(unsafe(e.path, "a hard link to something that is not an earlier file"));
    }
    if (e.kind == EntryKind::Symlink) {
      if (e.link_target.empty()) return fail(unsafe(e.path, "a link to nothing"));
      links[*path] = e.link_target;
    }
    kinds[*path] = e.kind;
  }
  // Runs once the list is complete, because a link may be listed after the entries below it. For
  // "bin/lib/x" the prefixes tried are "bin" and "bin/lib", not the entry itself.
  for (const auto& [path, kind] : kinds) {
    auto parts = components(path);
    std::string prefix;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
      prefix += (i ? "/" : "") + parts[i];
      if (links.count(prefix)) return fail(unsafe(path, "it lies below the link `" + prefix + "`"));
    }
  }
  for (const auto& [path, target] : links) {
    // A link's text starts from the folder holding it: bin/app -> ../Resources starts in bin and
    // ends at Resources.
    auto dir = components(path);
    dir.pop_back();
    int follows = 0;
    if (!resolve(links, std::move(dir), target, follows)) return fail(unsafe(path, "a link that leads out of the folder (or round in a loop)"));
  }
  return {};
}

Result<std::vector<ArchiveEntry>> list_entries(std::string_view package, const ExtractLimits& limits) {
  auto r = open_package(package);
  if (!r) return fail(r.error());
  std::vector<ArchiveEntry> out;
  std::uint64_t bytes = 0;
  archive_entry* e;
  int rc;
  while ((rc = archive_read_next_header((*r)->a, &e)) == ARCHIVE_OK) {
    // Tested before the push, so exactly max_entries entries pass and the next one fails.
    if (out.size() == limits.max_entries)
      return fail("the update package holds more than " + std::to_string(limits.max_entries) + " entries");
    out.push_back(entry_of(e));
    bytes += out.back().size;
    if (out.back().size > limits.max_bytes || bytes > limits.max_bytes)
      return fail("the update package unpacks to more than " + std::to_string(limits.max_bytes) + " bytes");
    archive_read_data_skip((*r)->a);
  }
  if (rc != ARCHIVE_EOF) return fail("the update package is damaged: " + archive_error((*r)->a));
  return out;
}

Result<void> extract_package(std::string_view package, const fs::path& dest, const ExtractLimits& limits) {
  auto entries = list_entries(package, limits);
  if (!entries) return fail(entries.error());
  if (auto ok = check_entries(*entries); !ok) return ok;

  auto r = open_package(package);
  if (!r) return fail(r.error());
  archive* a = (*r)->a;
  std::vector<std::pair<fs::path, mode_t>> folder_modes;  // applied last, so a read-only folder still fills
  archive_entry* e;
  int rc;
  while ((rc = archive_read_next_header(a, &e)) == ARCHIVE_OK) {
    auto entry = entry_of(e);
    auto rel = *normalise_entry_path(entry.path);
    if (rel.empty()) continue;
    fs::path path = dest / rel;
    // Only the rwx bits are kept; setuid, setgid and sticky are masked off.
    mode_t mode = archive_entry_perm(e) & 0777;
    if (auto ok = make_parents(dest, rel); !ok) return ok;
    switch (entry.kind) {
      case EntryKind::Directory: {
        // EEXIST is accepted because make_parents may have made the folder for an earlier entry.
        // Mode 0700 lets it be filled, and the lstat below makes sure it is a real folder, not a
        // link to one.
        if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return fail(system_error(path, errno));
        struct stat st{};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return fail(system_error(path, ENOTDIR));
        folder_modes.emplace_back(path, mode);
        break;
      }
      case EntryKind::File:
        if (auto ok = write_file(a, path, mode, archive_entry_size(e)); !ok) return ok;
        break;
      case EntryKind::Symlink:
        if (::symlink(entry.link_target.c_str(), path.c_str()) != 0) return fail(system_error(path, errno));
        break;
      case EntryKind::Hardlink: {
        // A hard link names its target from the top of the package, unlike a symbolic link's text.
        fs::path target = dest / *normalise_entry_path(entry.link_target);
        if (::link(target.c_str(), path.c_str()) != 0) return fail(system_error(path, errno));
        break;
      }
      case EntryKind::Other: return fail(unsafe(entry.path, "neither a file, a folder nor a link"));
    }
  }
  if (rc != ARCHIVE_EOF) return fail("the update package is damaged: " + archive_error(a));
  // In reverse order, so that a folder listed after its parent is changed first; a parent without
  // search permission would block the chmod below it.
  for (auto it = folder_modes.rbegin(); it != folder_modes.rend(); ++it)
    if (::chmod(it->first.c_str(), it->second) != 0) return fail(system_error(it->first, errno));
  return {};
}

}  // namespace brontal::shell::updater
