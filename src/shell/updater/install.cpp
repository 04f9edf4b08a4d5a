/*
 * Replaces an installed program folder with the content of an update package. install_package
 * unpacks into a hidden sibling folder, checks the executable, copies the folder's mode and swaps
 * the two folders. Its `staged` result carries the first failure through these steps, so the later
 * ones are skipped.
 */
#include "shell/updater/install.hpp"

#include <cstdio>

#include <fcntl.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/fs.hpp"
#include "shell/updater/archive.hpp"

namespace brontal::shell::updater {

namespace {

// A new empty folder beside `folder`, hidden, named after it.
Result<fs::path> make_sibling(const fs::path& folder, std::string_view what) {
  // For /opt/app and "update" the template is /opt/.app.update-XXXXXX, and mkdtemp writes the
  // chosen name into `tmpl` itself. The shared parent matters because rename cannot cross file
  // systems.
  std::string tmpl = (folder.parent_path() / ("." + folder.filename().string() + "." + std::string(what) + "-XXXXXX")).string();
  if (!::mkdtemp(tmpl.data()))
    return fail("cannot create a folder beside " + path_text(folder) + ": " + errno_text(errno));
  return fs::path(tmpl);
}

void remove_quietly(const fs::path& dir) {
  std::error_code ec;
  fs::remove_all(dir, ec);
  if (ec) spdlog::warn("[Updater] could not remove {}: {}", path_text(dir), ec.message());
}

Result<void> check_executable(const fs::path& folder, const std::string& name) {
  fs::path exe = folder / "bin" / name;
  struct stat st{};
  // lstat does not follow links, so a symbolic link at this path is refused even when it leads to
  // a program.
  if (::lstat(exe.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !(st.st_mode & S_IXUSR))
    return fail("the update package holds no executable bin/" + name);
  return {};
}

// Both names stay valid at every moment: an exchange where the file system has one, else two
// renames with the first undone when the second fails.
Result<void> swap_in(const fs::path& fresh, const fs::path& installed, fs::path& old_copy) {
  if (::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, installed.c_str(), RENAME_EXCHANGE) == 0) {
    // After the exchange the path `fresh` holds the old program, so that is the folder to delete.
    old_copy = fresh;
    return {};
  }
  // Only these codes lead to the two renames; another error ends the update with nothing moved.
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
    return fail("cannot swap in the update: " + errno_text(errno));
  auto aside = make_sibling(installed, "old");
  if (!aside) return fail(aside.error());
  // rename may replace an empty folder, so the one just made can be the target.
  if (::rename(installed.c_str(), aside->c_str()) != 0) {
    // Saved first, since the cleanup may overwrite errno.
    int err = errno;
    remove_quietly(*aside);
    return fail("cannot move the installed program aside: " + errno_text(err));
  }
  if (::rename(fresh.c_str(), installed.c_str()) != 0) {
    int err = errno;
    if (::rename(aside->c_str(), installed.c_str()) != 0)
      spdlog::error("[Updater] the installed program was left at {}: {}", path_text(*aside), errno_text(errno));
    return fail("cannot move the update into place: " + errno_text(err));
  }
  old_copy = *aside;
  return {};
}

}  // namespace

Result<InstallTarget> install_target_of(const fs::path& executable) {
  auto bin = executable.parent_path();
  // /opt/app/bin/prog gives /opt/app and prog; /bin/prog is refused, as its program folder would
  // be the root.
  if (executable.filename().empty() || bin.filename() != "bin" || !bin.has_parent_path() ||
      bin.parent_path() == bin.root_path())
    return fail("the program at " + path_text(executable) + " is not in the bin folder of a program folder");
  return InstallTarget{bin.parent_path(), executable.filename().string()};
}

Result<void> install_package(std::string_view package, const InstallTarget& target) {
  struct stat installed{};
  if (::stat(target.folder.c_str(), &installed) != 0 || !S_ISDIR(installed.st_mode))
    return fail("the installed program folder " + path_text(target.folder) + " cannot be read");
  auto fresh = make_sibling(target.folder, "update");
  if (!fresh) return fail(fresh.error());
  auto staged = extract_package(package, *fresh);
  if (staged) staged = check_executable(*fresh, target.executable);
  // mkdtemp creates the folder with mode 0700, which would shut other users out of the program
  // once swapped in. The mask drops the file type bits.
  if (staged && ::chmod(fresh->c_str(), installed.st_mode & 07777) != 0)
    staged = fail("cannot prepare the update folder: " + errno_text(errno));
  fs::path old_copy;
  if (staged) staged = swap_in(*fresh, target.folder, old_copy);
  if (!staged) {
    remove_quietly(*fresh);
    return staged;
  }
  remove_quietly(old_copy);
  return {};
}

}  // namespace brontal::shell::updater
