#pragma once
// File helpers: whole-file atomic writes (secrets 0600 from creation) and lossy path text.
#include <filesystem>
#include <string>
#include <string_view>

#include <sys/types.h>

#include "common/result.hpp"

namespace brontal {

namespace fs = std::filesystem;

// The system's words for an errno value.
std::string errno_text(int err);

// Writes the whole file through a temporary file in the same folder: created with `mode`,
// written, fsync'd, renamed over the target. The error is the system's text.
Result<void> write_file_atomic(const fs::path& path, std::string_view data, mode_t mode = 0600);

// Creates the folder and its missing parents; folders made here get `mode`.
Result<void> create_dirs(const fs::path& dir, mode_t mode = 0700);

// Opens a regular file with `flags` (O_CLOEXEC and O_NONBLOCK added, so a FIFO or a device is
// never waited on) and judges its kind from the descriptor itself. Anything else is refused: a
// folder with "Is a directory", a FIFO, socket or device with kNotARegularFile. The caller closes
// `fd`; `mode` is the file's.
inline constexpr const char* kNotARegularFile = "not a regular file";
struct OpenedFile {
  int fd;
  mode_t mode;
};
Result<OpenedFile> open_regular_file(const fs::path& path, int flags, mode_t create_mode = 0);

// The whole of a regular file (links followed), refused as open_regular_file refuses.
Result<std::string> read_file(const fs::path& path);

// Path as text, invalid byte sequences replaced by U+FFFD.
std::string path_text(const fs::path& path);

// `path` when nothing is there yet, else the first free one of `path` followed by "-2", "-3"...
fs::path free_path(const fs::path& path);

// Renames `from` to `free_path(to)`, never over an existing file; returns the name it took.
Result<fs::path> move_aside(const fs::path& from, const fs::path& to);

// Whether the file system reports metadata for the path (a dangling link counts).
bool path_exists(const fs::path& path);

// Marks a descriptor close-on-exec, for those a library opens without the flag (Asio's sockets):
// a child must not keep a listener or a connection of ours.
void set_close_on_exec(int fd);

}  // namespace brontal
