/*
 * Builds small gzip tar packages in memory with libarchive and puts them through the updater's
 * checking, unpacking and install steps. make_package turns a list of Items into package bytes,
 * while entries turns the same kind of list into the form check_entries judges, with no archive
 * involved. snapshot reads a folder back into a map, so a test can compare the state of the disk
 * before and after. The fixture sets up an installed program folder in a temporary home for the
 * install tests to replace or leave alone.
 */
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "shell/updater/archive.hpp"
#include "shell/updater/install.hpp"
#include "support/temp_home.hpp"

namespace brontal::shell::updater {
namespace {

namespace fs = std::filesystem;

// One entry of a test package: 'f' file, 'd' folder, 'l' symlink, 'h' hard link, 'p' fifo.
struct Item {
  std::string path;
  char type = 'f';
  std::string content;  // file data, or the link's target
  // Goes into the archive entry unmasked, so a test can ask for bits such as 04755 that unpacking
  // has to drop. entries() ignores it.
  mode_t mode = 0644;
};

std::string make_package(const std::vector<Item>& items) {
  std::string out;
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  // libarchive hands over finished blocks through this callback, and the address of `out` travels
  // along as its user pointer.
  archive_write_open(
      a, &out, nullptr,
      [](archive*, void* user, const void* buf, size_t n) -> la_ssize_t {
        static_cast<std::string*>(user)->append(static_cast<const char*>(buf), n);
        // The return value is the number of bytes taken; reporting the full block tells libarchive
        // that nothing is left over.
        return static_cast<la_ssize_t>(n);
      },
      nullptr);
  for (const auto& item : items) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, item.path.c_str());
    archive_entry_set_perm(e, item.mode);
    switch (item.type) {
      case 'd': archive_entry_set_filetype(e, AE_IFDIR); break;
      case 'l':
        archive_entry_set_filetype(e, AE_IFLNK);
        archive_entry_set_symlink(e, item.content.c_str());
        break;
      case 'h':
        // In a tar a hard link is a file entry that names an earlier path. It gets no size here,
        // because no data follows it.
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_hardlink(e, item.content.c_str());
        break;
      case 'p': archive_entry_set_filetype(e, AE_IFIFO); break;
      default:
        archive_entry_set_filetype(e, AE_IFREG);
        // The size is part of the header, which is written before the data, so it has to be set
        // now.
        archive_entry_set_size(e, static_cast<la_int64_t>(item.content.size()));
    }
    archive_write_header(a, e);
    if (item.type == 'f') archive_write_data(a, item.content.data(), item.content.size());
    archive_entry_free(e);
  }
  // Closing writes the end of the tar and flushes the gzip filter into `out`. Before this call the
  // package is incomplete.
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

// Every path below the folder with its kind, mode and content or link target.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> out;
  // The iterator does not descend into symlinked folders by default, so a link shows up as one
  // entry and cannot lead the walk out of `root`.
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    // lstat reports on the link itself and not on what it points to, so links keep their own kind
    // in the result.
    struct stat st{};
    ::lstat(it->path().c_str(), &st);
    // st_mode holds the file type as well as the permissions, so a file replaced by a link or a
    // folder changes the value even if its permissions stay equal. For a folder the value ends at
    // the colon.
    std::string v = std::to_string(st.st_mode) + ":";
    if (S_ISLNK(st.st_mode)) {
      v += fs::read_symlink(it->path()).string();
    } else if (S_ISREG(st.st_mode)) {
      std::ifstream f(it->path(), std::ios::binary);
      std::stringstream ss;
      ss << f.rdbuf();
      v += ss.str();
    }
    out[it->path().lexically_relative(root).string()] = v;
  }
  return out;
}

std::vector<ArchiveEntry> entries(std::initializer_list<Item> items) {
  std::vector<ArchiveEntry> out;
  for (const auto& i : items) {
    // Follows the letters of make_package, with any other letter taken as a plain file. Only links
    // carry their content over, as the target.
    EntryKind k = i.type == 'd' ? EntryKind::Directory
                  : i.type == 'l' ? EntryKind::Symlink
                  : i.type == 'h' ? EntryKind::Hardlink
                  : i.type == 'p' ? EntryKind::Other
                                  : EntryKind::File;
    out.push_back({i.path, k, i.type == 'l' || i.type == 'h' ? i.content : ""});
  }
  return out;
}

// Link targets are followed step by step through the other links. For "bin/x" to "../d/up/../../y"
// the walk starts in bin, goes up to the top, into d, and through "d/up" (a link to "..") back to
// the top; the next ".." then leaves the folder. Read as plain text the same target would end at
// "y", inside it.
TEST(PackageEntriesTest, OnlyPathsAndLinksInsideTheFolderPass) {
  struct Case {
    const char* name;
    std::vector<ArchiveEntry> list;
    const char* error;  // nullptr: passes
  } cases[] = {
      {"program tree", entries({{"bin/", 'd'}, {"bin/brontal"}, {"Resources/openclaw/a.mjs"}}), nullptr},
      {"leading ./", entries({{"./", 'd'}, {"./bin/brontal"}, {".//Resources/./a"}}), nullptr},
      {"link beside", entries({{"lib/libx.so.1"}, {"lib/libx.so", 'l', "libx.so.1"}}), nullptr},
      {"link up and down", entries({{"Resources/a"}, {"bin/res", 'l', "../Resources/a"}}), nullptr},
      {"hard link to an earlier file", entries({{"a"}, {"b", 'h', "./a"}}), nullptr},
      {"absolute path", entries({{"/etc/cron.d/x"}}), "an absolute path"},
      {"climbs out", entries({{"bin/../../x"}}), "\"..\""},
      {"climbs at all", entries({{"bin/../bin/brontal"}}), "\"..\""},
      {"absolute link", entries({{"Resources/node", 'l', "/usr/bin/node"}}), "out of the folder"},
      {"link climbing out", entries({{"bin/etc", 'l', "../../etc"}}), "out of the folder"},
      // Read as text this stays inside; through the link "here" it leaves the folder.
      {"out through another link", entries({{"here", 'l', "."}, {"bin/x", 'l', "../here/../y"}}), "out of the folder"},
      {"out through a link named later", entries({{"bin/x", 'l', "../d/up/../../y"}, {"d/up", 'l', ".."}}),
       "out of the folder"},
      {"link loop", entries({{"a", 'l', "b"}, {"b", 'l', "a/c"}}), "out of the folder"},
      {"link to nothing", entries({{"a", 'l', ""}}), "to nothing"},
      {"below a link", entries({{"lib", 'l', "Resources"}, {"lib/evil"}}), "below the link `lib`"},
      {"below a link named later", entries({{"lib/evil"}, {"lib", 'l', "Resources"}}), "below the link `lib`"},
      {"listed twice", entries({{"bin/brontal"}, {"./bin//brontal"}}), "listed twice"},
      {"hard link to a later file", entries({{"b", 'h', "a"}, {"a"}}), "hard link"},
      {"hard link out", entries({{"b", 'h', "../../etc/passwd"}}), "hard link"},
      {"hard link to a link", entries({{"a", 'l', "x"}, {"x"}, {"b", 'h', "a"}}), "hard link"},
      {"fifo", entries({{"bin/pipe", 'p'}}), "neither a file, a folder nor a link"},
      {"the folder as a file", entries({{"./"}}), "not a folder"},
  };
  // The list is judged as a whole, since a later link can spoil an earlier path: "lib/evil" fails
  // once "lib" turns out to be a link. Hard links do depend on order and need a plain file listed
  // before them. Names are compared in tidied form, so "./bin//brontal" repeats "bin/brontal". An
  // entry's own path may not contain ".." at all, while a link's target may if it stays inside.
  for (const auto& c : cases) {
    auto r = check_entries(c.list);
    if (!c.error) {
      EXPECT_TRUE(r) << c.name << ": " << r.error();
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_NE(r.error().find(c.error), std::string::npos) << c.name << ": " << r.error();
    }
  }
}

// The program folder is the only thing in its parent "opt", so whatever an install leaves next to
// it can be seen by listing that parent.
class PackageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = home_.path() / "opt";
    installed_ = root_ / "Brontal";
    fs::create_directories(installed_ / "bin");
    fs::create_directories(installed_ / "Resources");
    write(installed_ / "bin" / "brontal", "old program", 0755);
    write(installed_ / "Resources" / "old.txt", "old resource", 0644);
  }
  static void write(const fs::path& p, const std::string& text, mode_t mode) {
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before its mode changes.
    std::ofstream(p, std::ios::binary) << text;
    // Set explicitly because the mode of a newly created file depends on the umask of the process.
    fs::permissions(p, static_cast<fs::perms>(mode));
  }
  // Names found in the parent folder. Tests expect just "Brontal", so a working folder left behind
  // by an install fails them.
  std::vector<std::string> beside() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(root_)) names.push_back(e.path().filename().string());
    return names;
  }
  InstallTarget target() const { return {installed_, "brontal"}; }

  test::TempHome home_;
  fs::path root_, installed_;
};

TEST_F(PackageTest, ExtractsFilesFoldersAndLinksWithTheirModes) {
  auto package = make_package({{"./", 'd', "", 0755},
                               {"bin/", 'd', "", 0755},
                               {"bin/brontal", 'f', "new program", 04755},
                               {"Resources/lib/libx.so.1", 'f', "lib", 0644},
                               {"Resources/lib/libx.so", 'l', "libx.so.1"},
                               {"Resources/copy", 'h', "Resources/lib/libx.so.1"},
                               {"Resources/readonly/", 'd', "", 0555},
                               {"Resources/readonly/f", 'f', "ro", 0444}});
  fs::path dest = home_.path() / "dest";
  fs::create_directory(dest);
  ASSERT_TRUE(extract_package(package, dest));
  auto files = snapshot(dest);
  EXPECT_EQ(files["bin/brontal"], std::to_string(S_IFREG | 0755) + ":new program");  // no set-id bit
  // Linux reports 0777 for every symlink, whatever mode the package gave it.
  EXPECT_EQ(files["Resources/lib/libx.so"], std::to_string(S_IFLNK | 0777) + ":libx.so.1");
  // The file sits in a folder of mode 0555, where an ordinary user cannot create anything, so the
  // folder's final mode has to be applied after its contents are written.
  EXPECT_EQ(files["Resources/readonly/f"], std::to_string(S_IFREG | 0444) + ":ro");
  EXPECT_EQ(files["Resources/readonly"], std::to_string(S_IFDIR | 0555) + ":");
  // Two names on one file show that the entry became a real hard link and not a second copy of the
  // data.
  EXPECT_EQ(fs::hard_link_count(dest / "Resources" / "copy"), 2u);
  EXPECT_TRUE(fs::equivalent(dest / "Resources" / "copy", dest / "Resources" / "lib" / "libx.so.1"));
  // Deleting a file needs write permission on its folder, so this lets the temporary home be
  // cleared away afterwards.
  fs::permissions(dest / "Resources" / "readonly", fs::perms::owner_all);

}

TEST_F(PackageTest, AnUnsafeEntryWritesNothingAnywhere) {
  // The good entry comes first on purpose: unpacking that wrote entries as it read them would
  // leave bin/brontal in `dest` before it met the bad one.
  auto package = make_package({{"bin/brontal", 'f', "x", 0755}, {"../escaped", 'f', "x"}});
  fs::path dest = home_.path() / "dest";
  fs::create_directory(dest);
  auto r = extract_package(package, dest);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("`../escaped`"), std::string::npos) << r.error();
  EXPECT_TRUE(fs::is_empty(dest));
  // This is where "../escaped" would land when resolved from `dest`.
  EXPECT_FALSE(fs::exists(home_.path() / "escaped"));
}

TEST_F(PackageTest, APackageThatUnpacksPastItsLimitsWritesNothing) {
  std::string kib(1024, 'x');
  auto package = make_package({{"bin/", 'd'}, {"bin/brontal", 'f', kib, 0755}, {"bin/data", 'f', kib}});
  struct Case {
    ExtractLimits limits;
    const char* error;  // nullptr: extracts
  } cases[] = {
      {{2048, 3}, nullptr},
      {{2047, 3}, "unpacks to more than 2047 bytes"},
      {{1023, 3}, "unpacks to more than 1023 bytes"},  // a single file already passes it
      {{2048, 2}, "holds more than 2 entries"},
  };
  // The package holds three entries, folder included, and 2 x 1024 = 2048 bytes of file data. Both
  // limits are inclusive: 2048 bytes and 3 entries pass, one less of either fails.
  for (const auto& c : cases) {
    fs::path dest = home_.path() / "dest";
    // The first case unpacks successfully, so `dest` has to be emptied for the later checks that
    // nothing was written.
    fs::remove_all(dest);
    fs::create_directory(dest);
    auto r = extract_package(package, dest, c.limits);
    if (!c.error) {
      EXPECT_TRUE(r) << r.error();
      continue;
    }
    ASSERT_FALSE(r) << c.error;
    EXPECT_NE(r.error().find(c.error), std::string::npos) << r.error();
    EXPECT_TRUE(fs::is_empty(dest)) << c.error;
  }
}

TEST(InstallTargetTest, TheProgramFolderHoldsBin) {
  auto t = install_target_of("/opt/Brontal/bin/brontal");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->folder, fs::path("/opt/Brontal"));
  EXPECT_EQ(t->executable, "brontal");
  // The program has to sit in a folder named bin; the folder above that is the one an install
  // replaces.
  EXPECT_FALSE(install_target_of("/opt/Brontal/brontal"));
  // Here the folder above bin would be the root of the file system, which is no program folder to
  // swap out.
  EXPECT_FALSE(install_target_of("/bin/brontal"));
  EXPECT_FALSE(install_target_of(""));
}

TEST_F(PackageTest, InstallSwapsTheWholeFolder) {
  // A mode unlike the usual 0755, so the check below can tell that the new folder took over the
  // old one's permissions.
  fs::permissions(installed_, static_cast<fs::perms>(0750));
  auto package = make_package({{"bin/brontal", 'f', "new program", 0755}, {"Resources/new.txt", 'f', "new resource"}});
  ASSERT_TRUE(install_package(package, target()));
  auto files = snapshot(installed_);
  EXPECT_EQ(files["bin/brontal"], std::to_string(S_IFREG | 0755) + ":new program");
  EXPECT_EQ(files["Resources/new.txt"], std::to_string(S_IFREG | 0644) + ":new resource");
  // The package does not contain this file, and its absence shows that the folder is replaced and
  // not merged.
  EXPECT_FALSE(files.count("Resources/old.txt"));
  EXPECT_EQ(fs::status(installed_).permissions(), static_cast<fs::perms>(0750));
  EXPECT_EQ(beside(), std::vector<std::string>{"Brontal"});
}

TEST_F(PackageTest, AFailedInstallLeavesTheInstalledFolderAsItWas) {
  std::string noise;
  // These bytes hardly compress, so half of the package still ends well inside the data of
  // bin/brontal. Repetitive text would shrink to almost nothing, and the cut could fall elsewhere.
  // The fixed start value gives the same bytes on every run.
  for (unsigned i = 0, x = 12345; i < 100000; ++i) noise.push_back(static_cast<char>((x = x * 1103515245 + 12345) >> 16));
  std::string cut = make_package({{"bin/brontal", 'f', noise, 0755}});
  cut.resize(cut.size() / 2);
  struct Case {
    const char* name;
    std::string package;
    const char* error;
  } cases[] = {
      {"no executable", make_package({{"bin/other", 'f', "x", 0755}}), "no executable bin/brontal"},
      {"not executable", make_package({{"bin/brontal", 'f', "x", 0644}}), "no executable bin/brontal"},
      {"executable is a link", make_package({{"bin/real", 'f', "x", 0755}, {"bin/brontal", 'l', "real"}}),
       "no executable bin/brontal"},
      {"path outside", make_package({{"bin/brontal", 'f', "x", 0755}, {"../Brontal/bin/brontal", 'f', "evil"}}),
       "unsafe entry"},
      {"link outside", make_package({{"bin/brontal", 'f', "x", 0755}, {"Resources/etc", 'l', "/etc"}}),
       "unsafe entry"},
      {"not an archive", "plain text, not a package", "not a gzip tar"},
      {"cut inside a file", cut, "damaged"},
  };
  // Taken once before the loop, so every case is held to the first state and a change made by one
  // of them cannot become the baseline of the next.
  auto before = snapshot(installed_);
  for (const auto& c : cases) {
    auto r = install_package(c.package, target());
    ASSERT_FALSE(r) << c.name;
    EXPECT_NE(r.error().find(c.error), std::string::npos) << c.name << ": " << r.error();
    // Kinds, modes, contents and link targets all have to match, and the parent listing below must
    // show nothing new either.
    EXPECT_EQ(snapshot(installed_), before) << c.name;
    EXPECT_EQ(beside(), std::vector<std::string>{"Brontal"}) << c.name;
  }
}

}  // namespace
}  // namespace brontal::shell::updater
