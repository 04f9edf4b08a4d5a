/*
 * Exercises importing a skill folder into the shared or workspace root, resolving the workspace
 * and user paths, and reading the skill status report. The import tests build real trees under a
 * temporary HOME, call import_skill, and compare source and copy through snapshot_tree, so
 * contents, kinds and permission bits are checked together. The refusal tests also look at the
 * disk afterwards, because an overwrite deletes the old target and a wrong order of checks could
 * destroy a skill. The report tests need no files and work on JSON values alone.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include <sys/stat.h>
#include <unistd.h>

#include "common/fs.hpp"
#include "openclaw/skills.hpp"
#include "support/temp_home.hpp"

namespace brontal::openclaw {
namespace {

// The mode is set by chmod after the file is closed, because the mode of a newly created file is
// subject to the process's umask. An existing file is truncated, so configs can be rewritten in a
// loop.
void write_text(const fs::path& p, const std::string& text, mode_t mode = 0644) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
  ::chmod(p.c_str(), mode);
}

// A small skill: SKILL.md, an executable script and a nested folder.
fs::path make_skill(const fs::path& dir) {
  write_text(dir / "SKILL.md", "# demo\n");
  // The 0755 mode matters: a copy that lost the execute bit would differ in the snapshot.
  write_text(dir / "run.sh", "#!/bin/sh\necho hi\n", 0755);
  write_text(dir / "refs" / "deep" / "notes.txt", "deep notes");
  write_text(dir / "refs" / "a.txt", "a");
  return dir;
}

// What `diff -r` would compare, plus the permission bits the copy promises to keep.
std::map<std::string, std::string> snapshot_tree(const fs::path& root) {
  // Keyed by relative path, so two trees under different roots compare equal whatever order the
  // directory iterator returns.
  std::map<std::string, std::string> out;
  for (auto& e : fs::recursive_directory_iterator(root)) {
    auto rel = fs::relative(e.path(), root).string();
    // Filled by lstat, which describes a link itself and not what it points to. A link in a copy
    // therefore shows up as "other" instead of passing for a file.
    struct stat st {};
    ::lstat(e.path().c_str(), &st);
    std::string kind = S_ISDIR(st.st_mode) ? "dir" : S_ISREG(st.st_mode) ? "file" : "other";
    // An unreadable file becomes "?" so that it stands out in a comparison rather than looking
    // empty.
    std::string body = kind == "file" ? read_file(e.path()).value_or("?") : "";
    // The mask 07777 drops the file type bits, already covered by kind, and keeps the permission,
    // set-id and sticky bits. It is printed in decimal: 0755 appears as 493.
    out[rel] = kind + ":" + std::to_string(st.st_mode & 07777) + ":" + body;
  }
  return out;
}

// Holds the temporary home for the length of a test. The paths are worked out from it on each
// call, and neither folder is created here.
struct Fixture {
  test::TempHome home;
  fs::path data() const { return home.data_dir(); }
  fs::path shared_root() const { return data() / "skills"; }
};

// The source is given with blanks around it and a leading "~", so trimming and home expansion are
// covered on the way.
TEST(ImportSkill, CopiesTreeIntoSharedRootAndReportsInOrder) {
  Fixture f;
  auto src = make_skill(f.home.path() / "src" / "demo");
  auto r = import_skill("  ~/src/demo  ", "shared", false);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(snapshot_tree(src), snapshot_tree(f.shared_root() / "demo"));
  // Compares text, not JSON values, which pins the order of the keys as well. The ordered_json on
  // the expected side keeps them as written.
  EXPECT_EQ(to_compact_text(to_json(*r)),
            to_compact_text(ordered_json{{"scope", "shared"},
                                         {"sourcePath", path_text(fs::canonical(src))},
                                         {"destinationRoot", path_text(f.shared_root())},
                                         {"targetPath", path_text(f.shared_root() / "demo")},
                                         {"skillDirName", "demo"},
                                         {"overwritten", false}}));
}

// Pins the order of the checks. A missing folder combined with the bad scope "Shared" reports the
// folder, so the source is examined before the scope. Scopes are matched exactly: neither a
// capital nor a leading blank is forgiven.
TEST(ImportSkill, RefusalsNameTheFirstProblem) {
  Fixture f;
  auto good = make_skill(f.home.path() / "good");
  write_text(f.home.path() / "plain.txt", "x");
  fs::create_directories(f.home.path() / "nomd");
  // SKILL.md exists here but is a directory, which gets a different message from a missing one.
  fs::create_directories(f.home.path() / "mddir" / "SKILL.md");
  const std::string h = f.home.path().string();
  struct Case {
    std::string source, scope, expected;
  } cases[] = {
      {"   ", "shared", "技能目录路径不能为空"},
      {h + "/missing", "shared", "无法访问技能目录 " + h + "/missing: No such file or directory"},
      {h + "/plain.txt", "shared", "导入路径不是目录: " + h + "/plain.txt"},
      {h + "/nomd", "shared", "所选目录缺少 SKILL.md: " + h + "/nomd/SKILL.md"},
      {h + "/mddir", "shared", "SKILL.md 不是有效文件: " + h + "/mddir/SKILL.md"},
      {good.string(), "Shared", "不支持的导入目标: Shared"},
      {good.string(), " shared", "不支持的导入目标:  shared"},
      {h + "/missing", "Shared", "无法访问技能目录 " + h + "/missing: No such file or directory"},
  };
  for (const auto& c : cases) {
    // Overwrite is on, so none of these refusals can come from an existing target.
    auto r = import_skill(c.source, c.scope, true);
    ASSERT_FALSE(r) << c.source;
    EXPECT_EQ(r.error(), c.expected) << c.source;
  }
  // The two cases with a valid source but a bad scope must not have copied anything.
  EXPECT_FALSE(fs::exists(f.shared_root() / "good"));
}

TEST(ImportSkill, ExistingTargetNeedsOverwrite) {
  Fixture f;
  auto src = make_skill(f.home.path() / "demo");
  write_text(f.shared_root() / "demo" / "old.txt", "old");

  auto refused = import_skill(src.string(), "shared", false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "目标目录已存在，请开启覆盖后重试: " + (f.shared_root() / "demo").string());
  // A refusal has to leave the old content where it was.
  EXPECT_TRUE(fs::exists(f.shared_root() / "demo" / "old.txt"));

  auto replaced = import_skill(src.string(), "shared", true);
  ASSERT_TRUE(replaced) << replaced.error();
  EXPECT_TRUE(replaced->overwritten);
  // Equal snapshots also show that old.txt is gone: the target is replaced, not merged into.
  EXPECT_EQ(snapshot_tree(src), snapshot_tree(f.shared_root() / "demo"));

  // A plain file in the target's place goes the same way.
  fs::remove_all(f.shared_root() / "demo");
  write_text(f.shared_root() / "demo", "a file");
  auto over_file = import_skill(src.string(), "shared", true);
  ASSERT_TRUE(over_file) << over_file.error();
  EXPECT_TRUE(over_file->overwritten);
  EXPECT_TRUE(fs::is_directory(f.shared_root() / "demo"));
}

// Source and target are the same folder. With overwrite on, removing the target first would delete
// the only copy, so this has to be detected before anything is touched.
TEST(ImportSkill, SourceAlreadyInPlaceIsLeftAlone) {
  Fixture f;
  auto in_place = make_skill(f.shared_root() / "demo");
  auto before = snapshot_tree(in_place);
  auto r = import_skill(in_place.string(), "shared", true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "技能目录已经位于目标位置，无需重复导入");
  EXPECT_EQ(snapshot_tree(in_place), before);
}

// HOME behind a symbolic link: the source's canonical path and the root's plain path differ,
// yet name the same folder. An overwrite must not delete the skill it is asked to import.
TEST(ImportSkill, LinkedRootStillRecognisesSourceInPlace) {
  test::TempHome real;
  auto link = fs::temp_directory_path() / ("brontal-linked-home-" + std::to_string(::getpid()));
  // Clears a link left by an earlier run that had the same process id, since creating the link
  // would fail otherwise. remove acts on the link, not on the folder behind it.
  fs::remove(link);
  fs::create_directory_symlink(real.path(), link);
  ::setenv("HOME", link.c_str(), 1);
  auto in_place = make_skill(real.data_dir() / "skills" / "demo");
  auto before = snapshot_tree(in_place);

  // The result is kept while HOME is put back and the link removed. A failing ASSERT returns from
  // the test at once, so asserting earlier could leave later tests with a HOME that points through
  // the link.
  auto r = import_skill(in_place.string(), "shared", true);
  ::setenv("HOME", real.path().c_str(), 1);
  fs::remove(link);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "技能目录已经位于目标位置，无需重复导入");
  EXPECT_EQ(snapshot_tree(in_place), before);
}

// Neither folder may contain the other. A source inside the target would be deleted by the
// overwrite, and a target inside the source would make the copy part of the tree being copied.
TEST(ImportSkill, NestedSourceAndTargetAreRefused) {
  Fixture f;
  // The source sits inside the folder that an overwrite would remove.
  auto nested = make_skill(f.shared_root() / "demo" / "inner" / "demo");
  auto inside_target = import_skill(nested.string(), "shared", true);
  ASSERT_FALSE(inside_target);
  EXPECT_EQ(inside_target.error(), "技能目录位于目标目录之内，无法导入: " + nested.string());
  EXPECT_TRUE(fs::exists(nested / "SKILL.md"));

  // The workspace is the skill folder itself: the target would lie inside the source.
  auto proj = make_skill(f.home.path() / "proj");
  // With the workspace at ~/proj the target becomes proj/skills/proj, which lies below the source
  // proj.
  write_text(f.data() / ".openclaw.json", R"({"agents":{"defaults":{"workspace":"~/proj"}}})");
  auto inside_source = import_skill(proj.string(), "workspace", true);
  ASSERT_FALSE(inside_source);
  EXPECT_EQ(inside_source.error(), "目标目录位于技能目录之内，无法导入: " + (proj / "skills" / "proj").string());
}

// Overwriting a link must remove only the link. Following it would delete or fill the folder it
// points to.
TEST(ImportSkill, LinkAtTargetIsRemovedAsALink) {
  Fixture f;
  auto src = make_skill(f.home.path() / "demo");
  auto elsewhere = f.home.path() / "precious";
  write_text(elsewhere / "keep.txt", "keep");
  fs::create_directories(f.shared_root());
  fs::create_directory_symlink(elsewhere, f.shared_root() / "demo");

  auto r = import_skill(src.string(), "shared", true);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->overwritten);
  EXPECT_FALSE(fs::is_symlink(f.shared_root() / "demo"));
  EXPECT_EQ(snapshot_tree(src), snapshot_tree(f.shared_root() / "demo"));
  // The folder behind the old link keeps its file.
  EXPECT_EQ(read_file(elsewhere / "keep.txt").value_or(""), "keep");

  // A dangling link counts as something in the way, too.
  fs::remove_all(f.shared_root() / "demo");
  // The link's destination does not exist. A check that follows links would call the target free,
  // so the refusal below shows that the link itself is looked at.
  fs::create_directory_symlink(f.home.path() / "gone", f.shared_root() / "demo");
  EXPECT_FALSE(import_skill(src.string(), "shared", false));
  EXPECT_TRUE(import_skill(src.string(), "shared", true));
}

// A link as the source is followed, while a link within the skill stops the import.
TEST(ImportSkill, LinksInsideAreRefusedLinkedSourceIsResolved) {
  Fixture f;
  auto src = make_skill(f.home.path() / "demo");
  auto alias = f.home.path() / "alias";
  fs::create_directory_symlink(src, alias);
  auto via_link = import_skill(alias.string(), "shared", false);
  ASSERT_TRUE(via_link) << via_link.error();
  // The path and the folder name come from the resolved source, so the skill is called "demo" and
  // not "alias".
  EXPECT_EQ(via_link->source_path, fs::canonical(src).string());
  EXPECT_EQ(via_link->skill_dir_name, "demo");

  fs::create_symlink(src / "SKILL.md", src / "refs" / "link.md");
  // Overwrite is needed because the import through the alias has already created the target.
  // Without it the refusal would be about that instead of the link.
  auto r = import_skill(src.string(), "shared", true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Imported skill contains unsupported symlink: " + (src / "refs" / "link.md").string());
}

TEST(ImportSkill, PipesAreSkipped) {
  Fixture f;
  auto src = make_skill(f.home.path() / "demo");
  // Opening a pipe for reading normally blocks until someone opens it for writing, so a copy that
  // treated it as a file could hang.
  ASSERT_EQ(::mkfifo((src / "pipe").c_str(), 0600), 0);
  auto r = import_skill(src.string(), "shared", false);
  ASSERT_TRUE(r) << r.error();
  // symlink_status looks at the entry itself, so even a dangling link left under this name would
  // be noticed.
  EXPECT_FALSE(fs::exists(fs::symlink_status(f.shared_root() / "demo" / "pipe")));
  EXPECT_TRUE(fs::exists(f.shared_root() / "demo" / "refs" / "deep" / "notes.txt"));
}

// A workspace that is blank, not text, or in a config whose root is an array falls back to the
// default folder. A usable one is trimmed and has its "~" expanded.
TEST(SkillPaths, WorkspaceDirAndUserPaths) {
  Fixture f;
  const fs::path h = f.home.path();
  // Runs before any config is written, so it covers the missing file.
  EXPECT_EQ(resolve_openclaw_workspace_dir(), f.data() / "workspace");
  struct Case {
    std::string config;
    fs::path expected;
  } cases[] = {
      {R"({"agents":{"defaults":{"workspace":"   "}}})", f.data() / "workspace"},
      {R"({"agents":{"defaults":{"workspace":7}}})", f.data() / "workspace"},
      {R"([1,2])", f.data() / "workspace"},
      {R"({"agents":{"defaults":{"workspace":" ~/ws "}}})", h / "ws"},
      {R"({"agents":{"defaults":{"workspace":"/srv/ws"}}})", "/srv/ws"},
  };
  for (const auto& c : cases) {
    write_text(f.data() / ".openclaw.json", c.config);
    EXPECT_EQ(resolve_openclaw_workspace_dir(), c.expected) << c.config;
  }

  EXPECT_EQ(expand_user_path(""), fs::path());
  EXPECT_EQ(expand_user_path(" ~ "), h);
  EXPECT_EQ(expand_user_path("~/a/b"), h / "a" / "b");
  // What follows "~/" is "/etc", an absolute path. Joining paths in std::filesystem lets an
  // absolute right side replace the left, which fits the result being /etc and not a folder under
  // home.
  EXPECT_EQ(expand_user_path("~//etc"), fs::path("/etc"));
  // Only a bare "~" or "~/" stands for home. Another user's home is not looked up.
  EXPECT_EQ(expand_user_path("~bob/x"), fs::path("~bob/x"));
  EXPECT_EQ(expand_user_path("rel/x"), fs::path("rel/x"));
}

// Without a config the workspace scope lands in the default workspace's skills folder, which the
// import has to create.
TEST(ImportSkill, WorkspaceScopeUsesDefaultWorkspace) {
  Fixture f;
  auto src = make_skill(f.home.path() / "demo");
  auto r = import_skill(src.string(), "workspace", false);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->destination_root, (f.data() / "workspace" / "skills").string());
  EXPECT_EQ(snapshot_tree(src), snapshot_tree(f.data() / "workspace" / "skills" / "demo"));
}

// Leaves out emoji and homepage, which are optional, and carries an unknown key, "extra", that the
// reader must pass over.
const char* kEntry =
    R"({"name":"n","description":"d","source":"s","bundled":true,"skillKey":"k","disabled":false,"eligible":true,"extra":1})";

// A struct may come as an object or as an array of its fields in order. The second entry uses the
// array form, so its false, "k2" and 🙂 are bundled, skillKey and emoji. On writing, absent
// optional fields become null and "extra" disappears.
TEST(SkillReport, ReaderAcceptsBothFormsAndWritesEveryKey) {
  auto report = read_skill_status_report(json::parse(std::string(R"({"workspaceDir":"w","managedSkillsDir":"m","skills":[)") +
                                                     kEntry + R"(,["n2","d2","s2",false,"k2","🙂",null,true,false]]})"));
  ASSERT_TRUE(report) << report.error();
  ASSERT_EQ(report->skills.size(), 2u);
  EXPECT_EQ(report->skills[1].emoji, std::optional<std::string>("🙂"));
  EXPECT_EQ(to_compact_text(to_json(*report)),
            R"({"workspaceDir":"w","managedSkillsDir":"m","skills":[)"
            R"({"name":"n","description":"d","source":"s","bundled":true,"skillKey":"k","emoji":null,"homepage":null,"disabled":false,"eligible":true},)"
            R"({"name":"n2","description":"d2","source":"s2","bundled":false,"skillKey":"k2","emoji":"🙂","homepage":null,"disabled":true,"eligible":false}]})");
  auto as_array = read_skill_status_report(json::parse(R"(["w","m",[]])"));
  ASSERT_TRUE(as_array) << as_array.error();
  EXPECT_EQ(as_array->managed_skills_dir, "m");
}

// The messages are compared in full, so their wording is part of what callers can rely on.
TEST(SkillReport, ReaderRefusals) {
  auto entry = json::parse(kEntry);
  // Works on a copy, so the shared entry stays complete for the other cases.
  auto without = [&](const char* key) {
    json e = entry;
    e.erase(key);
    return json{{"workspaceDir", "w"}, {"managedSkillsDir", "m"}, {"skills", {e}}};
  };
  json wrong_kind = entry;
  wrong_kind["bundled"] = "yes";
  json wrong_emoji = entry;
  wrong_emoji["emoji"] = 5;
  // In these JSON initialisers an empty pair of braces is null, hence the "invalid type: null" for
  // skills, while an empty list has to be written json::array(). Braces around a single value make
  // an array of one.
  struct Case {
    json payload;
    std::string expected;
  } cases[] = {
      {json(nullptr), "invalid type: null, expected struct SkillStatusReport"},
      {json("text"), "invalid type: string \"text\", expected struct SkillStatusReport"},
      {json{{"managedSkillsDir", "m"}, {"skills", json::array()}}, "missing field `workspaceDir`"},
      {json{{"workspaceDir", "w"}, {"managedSkillsDir", "m"}, {"skills", {}}}, "invalid type: null, expected a sequence"},
      {without("disabled"), "missing field `disabled`"},
      {json{{"workspaceDir", "w"}, {"managedSkillsDir", "m"}, {"skills", {wrong_kind}}},
       "invalid type: string \"yes\", expected a boolean"},
      {json{{"workspaceDir", "w"}, {"managedSkillsDir", "m"}, {"skills", {wrong_emoji}}},
       "invalid type: integer `5`, expected a string"},
      {json{{"workspaceDir", "w"}, {"managedSkillsDir", "m"}, {"skills", {1}}},
       "invalid type: integer `1`, expected struct SkillEntry"},
      {json::parse(R"(["w","m"])"), "invalid length 2, expected struct SkillStatusReport with 3 elements"},
  };
  for (const auto& c : cases) {
    auto r = read_skill_status_report(c.payload);
    ASSERT_FALSE(r) << c.payload.dump();
    EXPECT_EQ(r.error(), c.expected) << c.payload.dump();
  }
}

}  // namespace
}  // namespace brontal::openclaw
