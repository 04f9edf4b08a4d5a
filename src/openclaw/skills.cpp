/*
 * Imports a skill directory into the shared or the workspace skills folder and resolves the paths
 * this needs. import_skill first settles the real location of the source and the target and
 * refuses unsuitable combinations; only then does it remove an old target and hand over to the
 * directory copy, which in turn copies file by file. That order matters, because the removal
 * cannot be undone. Failures travel back as Result messages, and no state is kept between calls.
 */
#include "openclaw/skills.hpp"

#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "common/fs.hpp"
#include "common/strings.hpp"
#include "core/paths.hpp"
#include "openclaw/config.hpp"
#include "openclaw/gateway_protocol.hpp"

namespace brontal::openclaw {

namespace {

// True when `inner` lies strictly below `outer`; both absolute and free of "." and "..".
bool is_strictly_within(const fs::path& inner, const fs::path& outer) {
  // Compares whole path components, not text. For /a/b/c in /a/b the shared parts match and "c" is
  // left over, so the answer is true; /a/bc fails at "bc" against "b", and /a/b in itself leaves
  // nothing over and gives false.
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    if (o->empty()) continue;  // a trailing separator
    if (i == inner.end() || *i != *o) return false;
  }
  for (; i != inner.end(); ++i)
    if (!i->empty()) return true;
  return false;
}

Result<void> copy_file_with_mode(const fs::path& from, const fs::path& to) {
  auto failure = [&](int err) {
    return fail(fmt::format("Failed to copy file {} -> {}: {}", path_text(from), path_text(to), errno_text(err)));
  };
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return failure(errno);
  struct stat st {};
  if (::fstat(in, &st) != 0) {
    // errno is saved first because close may overwrite it before the message is built.
    int err = errno;
    ::close(in);
    return failure(err);
  }
  // Keeps the permission, set-id and sticky bits and drops the file type: 0100755 becomes 0755.
  mode_t mode = st.st_mode & 07777;
  int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (out < 0) {
    int err = errno;
    ::close(in);
    return failure(err);
  }
  // Taking the error as an argument fixes errno's value before the two closes can change it.
  auto close_both = [&](int err) {
    ::close(in);
    ::close(out);
    return failure(err);
  };
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0) {
      // A signal that interrupts the call before any data has moved is no failure, so the read is
      // repeated; the write below does the same.
      if (errno == EINTR) continue;
      return close_both(errno);
    }
    if (n == 0) break;
    ssize_t off = 0;
    // write may accept fewer bytes than it was given, so the rest is sent from `off` until the
    // whole block is out.
    while (off < n) {
      ssize_t w = ::write(out, buf + off, static_cast<size_t>(n - off));
      if (w < 0) {
        if (errno == EINTR) continue;
        return close_both(errno);
      }
      off += w;
    }
  }
  // The mode given to open() is narrowed by the umask and ignored for an existing file.
  if (::fchmod(out, mode) != 0) return close_both(errno);
  ::close(in);
  // Some file systems report a failed write only at close, so its result decides whether the copy
  // succeeded.
  if (::close(out) != 0) return failure(errno);
  return {};
}

}  // namespace

Result<SkillStatusReport> read_skill_status_report(const json& value) {
  return record::read<SkillStatusReport>(value);
}

// Expands a lone "~" and a leading "~/"; "~name/x" is left as it stands, and so is the text when
// the home directory is unknown. Blank input gives an empty path.
fs::path expand_user_path(std::string_view text) {
  std::string t = trim(text);
  if (t.empty()) return {};
  if (t == "~") {
    auto home = core::home_dir();
    return home ? *home : fs::path("~");
  }
  if (t.starts_with("~/")) {
    auto home = core::home_dir();
    if (!home) return fs::path(t);
    // The slash is cut along with the tilde, because appending an absolute path with `/` would
    // discard the home part.
    return *home / t.substr(2);
  }
  return fs::path(t);
}

// A workspace that is missing or blank in the config falls back to the default folder in the
// product data directory.
fs::path resolve_openclaw_workspace_dir() {
  json config = read_openclaw_config_json(openclaw_config_path());
  if (auto ws = string_at(config, "/agents/defaults/workspace")) {
    std::string trimmed = trim(*ws);
    if (!trimmed.empty()) return expand_user_path(trimmed);
  }
  return core::product_data_dir() / gateway::kWorkspaceDirName;
}

Result<void> copy_skill_directory_recursive(const fs::path& source, const fs::path& target) {
  // Directories still to be copied wait here as source and target pairs, so deep nesting grows
  // this list and not the call stack.
  std::vector<std::pair<fs::path, fs::path>> pending{{source, target}};
  while (!pending.empty()) {
    auto [from_dir, to_dir] = std::move(pending.back());
    pending.pop_back();
    std::error_code ec;
    fs::create_directories(to_dir, ec);
    if (ec)
      return fail(fmt::format("Failed to create target directory {}: {}", path_text(to_dir), ec.message()));
    fs::directory_iterator it(from_dir, ec);
    if (ec)
      return fail(fmt::format("Failed to read source directory {}: {}", path_text(from_dir), ec.message()));
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      const fs::path entry = it->path();
      // Read without following links; otherwise a link to a directory would look like a directory
      // and its contents would be copied from elsewhere.
      auto st = it->symlink_status(ec);
      if (ec)
        return fail(fmt::format("Failed to inspect source entry {}: {}", path_text(entry), ec.message()));
      const fs::path dest = to_dir / entry.filename();
      switch (st.type()) {
        case fs::file_type::directory:
          pending.emplace_back(entry, dest);
          break;
        case fs::file_type::symlink:
          return fail(fmt::format("Imported skill contains unsupported symlink: {}", path_text(entry)));
        case fs::file_type::regular:
          if (auto copied = copy_file_with_mode(entry, dest); !copied) return copied;
          break;
        default:
          break;  // pipes, sockets and devices are no part of a skill
      }
    }
    // A failing increment turns the iterator into the end iterator and ends the loop, so its error
    // has to be picked up here or a partial listing would pass for a complete one.
    if (ec)
      return fail(fmt::format("Failed to read source directory entry {}: {}", path_text(from_dir), ec.message()));
  }
  return {};
}

Result<SkillImportResult> import_skill(const std::string& source_path, const std::string& scope, bool overwrite) {
  if (is_blank(source_path)) return fail("技能目录路径不能为空");
  const fs::path expanded = expand_user_path(source_path);

  std::error_code ec;
  // Resolves links, "." and "..", and fails when the path does not exist. The later comparisons
  // and the name taken from the last component depend on this form: "." inside /x/foo becomes
  // /x/foo, and the skill is named "foo".
  const fs::path source = fs::canonical(expanded, ec);
  if (ec) return fail(fmt::format("无法访问技能目录 {}: {}", path_text(expanded), ec.message()));

  auto source_status = fs::status(source, ec);
  if (ec) return fail(fmt::format("无法读取技能目录 {}: {}", path_text(source), ec.message()));
  if (!fs::is_directory(source_status)) return fail(fmt::format("导入路径不是目录: {}", path_text(source)));

  const fs::path skill_file = source / "SKILL.md";
  auto skill_status = fs::status(skill_file, ec);
  if (ec || !fs::exists(skill_status)) return fail(fmt::format("所选目录缺少 SKILL.md: {}", path_text(skill_file)));
  if (!fs::is_regular_file(skill_status)) return fail(fmt::format("SKILL.md 不是有效文件: {}", path_text(skill_file)));

  fs::path root;
  if (scope == "shared") root = core::product_data_dir() / "skills";
  else if (scope == "workspace") root = resolve_openclaw_workspace_dir() / "skills";
  else return fail(fmt::format("不支持的导入目标: {}", scope));

  // The root has to exist before its canonical form can be taken below.
  fs::create_directories(root, ec);
  if (ec) return fail(fmt::format("无法创建技能目录 {}: {}", path_text(root), ec.message()));

  std::string name;
  if (source.has_filename() && is_valid_utf8(source.filename().native())) name = trim(source.filename().native());
  // Empty for the root directory "/", for a name of blanks and for one that is not UTF-8. Going on
  // would make the skills root itself the target.
  if (name.empty()) return fail(fmt::format("无法从技能目录推断名称: {}", path_text(source)));

  const fs::path target = root / name;
  // Compare where things really are: the root may sit behind a symbolic link (a linked home,
  // a workspace set to a link), and a plain path comparison would then miss that the source
  // already is the target and delete it below.
  const fs::path real_root = fs::canonical(root, ec);
  if (ec) return fail(fmt::format("无法创建技能目录 {}: {}", path_text(root), ec.message()));
  const fs::path real_target = real_root / name;
  if (real_target == source) return fail("技能目录已经位于目标位置，无需重复导入");
  // Removing a target that holds the source would delete the source; copying into a target
  // inside the source would copy the copy without end.
  if (is_strictly_within(source, real_target))
    return fail(fmt::format("技能目录位于目标目录之内，无法导入: {}", path_text(source)));
  if (is_strictly_within(real_target, source))
    return fail(fmt::format("目标目录位于技能目录之内，无法导入: {}", path_text(target)));

  // Looked at without following links, so a link at the target is removed as a link.
  auto target_link_status = fs::symlink_status(target, ec);
  const bool occupied = !ec && fs::exists(target_link_status);
  if (occupied) {
    if (!overwrite) return fail(fmt::format("目标目录已存在，请开启覆盖后重试: {}", path_text(target)));
    // Follows links, unlike the status above, so it is also true for a link to a directory. The
    // link test therefore comes first, and remove_all is reached for real directories only.
    const bool is_dir = fs::is_directory(fs::status(target, ec));
    if (fs::is_symlink(target_link_status)) {
      fs::remove(target, ec);
    } else if (is_dir) {
      fs::remove_all(target, ec);
    } else {
      fs::remove(target, ec);
    }
    if (ec) {
      if (is_dir) return fail(fmt::format("无法覆盖已有技能目录 {}: {}", path_text(target), ec.message()));
      return fail(fmt::format("无法移除已有目标文件 {}: {}", path_text(target), ec.message()));
    }
  }

  if (auto copied = copy_skill_directory_recursive(source, target); !copied) return fail(copied.error());

  SkillImportResult result;
  result.scope = scope;
  result.source_path = path_text(source);
  result.destination_root = path_text(root);
  result.target_path = path_text(target);
  result.skill_dir_name = name;
  // An occupied target gets this far only with overwrite set, so this reports an actual
  // replacement and not merely the caller's flag.
  result.overwritten = occupied;
  return result;
}

}  // namespace brontal::openclaw
