#include "common/fs.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/strings.hpp"

namespace brontal {

std::string errno_text(int err) { return std::strerror(err); }

Result<void> create_dirs(const fs::path& dir, mode_t mode) {
  if (dir.empty()) return {};
  std::error_code ec;
  if (fs::is_directory(dir, ec)) return {};
  // Parents come first, since mkdir makes one level; the root is its own parent, which ends the
  // recursion.
  if (dir.has_parent_path() && dir.parent_path() != dir) {
    auto parent = create_dirs(dir.parent_path(), mode);
    if (!parent) return parent;
  }
  // EEXIST is no failure yet: another process may have made the folder meanwhile. The check below
  // tells a folder from a file of that name.
  if (::mkdir(dir.c_str(), mode) != 0 && errno != EEXIST) return fail(errno_text(errno));
  if (!fs::is_directory(dir, ec)) return fail(errno_text(ENOTDIR));
  return {};
}

Result<void> write_file_atomic(const fs::path& path, std::string_view data, mode_t mode) {
  fs::path dir = path.parent_path();
  std::string tmpl = (dir.empty() ? fs::path(".") : dir).string() + "/." + path.filename().string() + ".tmp-XXXXXX";
  std::string buf = tmpl;
  int fd = ::mkostemp(buf.data(), O_CLOEXEC);  // created 0600, never wider
  if (fd < 0) return fail(errno_text(errno));
  auto cleanup = [&](int err) {
    ::close(fd);
    ::unlink(buf.c_str());
    return fail(errno_text(err));
  };
  if (::fchmod(fd, mode) != 0) return cleanup(errno);
  size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::write(fd, data.data() + off, data.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return cleanup(errno);
    }
    off += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0) return cleanup(errno);
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(buf.c_str());
    return fail(errno_text(err));
  }
  if (::rename(buf.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(buf.c_str());
    return fail(errno_text(err));
  }
  int dfd = ::open((dir.empty() ? fs::path(".") : dir).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

Result<OpenedFile> open_regular_file(const fs::path& path, int flags, mode_t create_mode) {
  int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK, create_mode);
  if (fd < 0) return fail(errno_text(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    int err = errno;
    ::close(fd);
    return fail(errno_text(err));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail(S_ISDIR(st.st_mode) ? errno_text(EISDIR) : std::string(kNotARegularFile));
  }
  return OpenedFile{fd, st.st_mode};
}

Result<std::string> read_file(const fs::path& path) {
  auto opened = open_regular_file(path, O_RDONLY);
  if (!opened) return fail(opened.error());
  int fd = opened->fd;
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return fail(errno_text(err));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

void set_close_on_exec(int fd) {
  int flags = ::fcntl(fd, F_GETFD);
  if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

std::string path_text(const fs::path& path) { return lossy_utf8(path.native()); }

bool path_exists(const fs::path& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 || ::stat(path.c_str(), &st) == 0;
}

namespace {

fs::path numbered(const fs::path& path, unsigned n) {
  if (n < 2) return path;
  fs::path p = path;
  p += "-" + std::to_string(n);
  return p;
}

}  // namespace

fs::path free_path(const fs::path& path) {
  unsigned n = 1;
  while (path_exists(numbered(path, n))) ++n;
  return numbered(path, n);
}

Result<fs::path> move_aside(const fs::path& from, const fs::path& to) {
  for (unsigned n = 1;; ++n) {
    fs::path target = numbered(to, n);
    if (path_exists(target)) continue;
    // Someone may take the name between the test and the rename: the kernel refuses then.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return target;
    if (errno == EINVAL && ::rename(from.c_str(), target.c_str()) == 0) return target;  // no such flag here
    // EEXIST means the name was taken since the test, so the loop goes on to the next number.
    if (errno != EEXIST) return fail(errno_text(errno));
  }
}

}  // namespace brontal
