/*
 * Checks how the log writer names, picks, fills and protects a day's numbered files, working on
 * real files below a temporary home. Selection tests lay out a directory and compare the chosen
 * path, number and size. Writer tests open a RotatingLogWriter with a date function of their own,
 * write a few bytes and read paths, sizes and modes back from disk. Files close to kMaxLogFileSize
 * are sparse, so a short write is enough to reach the cap. A test that changes the umask puts it
 * back right after the call under test, because the umask belongs to the whole process.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include <gtest/gtest.h>

#include "common/fs.hpp"
#include "logger/logger.hpp"
#include "support/temp_home.hpp"

namespace brontal::logger {
namespace {

using namespace std::chrono;
constexpr Date kDay{year(2025), month(1), day(31)};
// The day after kDay falls in another month, so a date change alters the month in the file name as
// well as the day.
constexpr Date kNextDay{year(2025), month(2), day(1)};

// A file of the given size without writing 50 MiB: the tail is a hole.
void make_file(const fs::path& p, std::uint64_t size) {
  // Opening the stream creates the file or empties an existing one; truncate needs a path that
  // exists. A failed ASSERT here leaves only this helper, which must return void for it, and the
  // calling test runs on.
  std::ofstream(p).close();
  ASSERT_EQ(::truncate(p.c_str(), static_cast<off_t>(size)), 0);
}

std::uint64_t size_of(const fs::path& p) { return fs::file_size(p); }

class LogDir : public ::testing::Test {
 protected:
  // Only computes the path. A test that needs the directory creates it, so others can check that
  // the code under test does.
  void SetUp() override { dir = home.path() / "logs"; }
  test::TempHome home;
  fs::path dir;
};

TEST(LogFileName, SequenceIsPaddedToThreeDigitsAndNeverBelowOne) {
  struct Case {
    std::uint32_t seq;
    const char* name;
  } cases[] = {{1, "brontal-2025-01-31-001.log"},
               {12, "brontal-2025-01-31-012.log"},
               {1000, "brontal-2025-01-31-1000.log"},
               {0, "brontal-2025-01-31-001.log"}};
  // Three digits are a minimum width, not a limit: 12 becomes 012 while 1000 keeps its four
  // digits. Number 0 is raised to 1 and so gives the same name as 1.
  for (auto& c : cases) EXPECT_EQ(build_log_file_path("/d", kDay, c.seq), fs::path("/d") / c.name) << c.seq;
}

TEST(LogLine, UtcWholeSecondsAndLevelInCapitals) {
  // The 789 ms must vanish: the expected second is 06, cut off rather than rounded up to 07.
  auto t = sys_days(kDay) + hours(4) + minutes(5) + seconds(6) + milliseconds(789);
  // The formatter adds the closing newline itself. In the second call the length 13 is given
  // because a string built from the literal alone would end at the embedded NUL and lose the final
  // b.
  EXPECT_EQ(format_log_line(t, "INFO", "[App] hi"), "[2025-01-31T04:05:06Z] [INFO] [App] hi\n");
  // A peer's text cannot start a line of its own or reach the terminal as a control sequence.
  EXPECT_EQ(format_log_line(t, "WARN", std::string("a\r\n[x] \x1b[2J\0b", 13)),
            "[2025-01-31T04:05:06Z] [WARN] a\\r\\n[x] \\u001b[2J\\u0000b\n");
}

TEST_F(LogDir, SelectionPicksTheHighestNonFullFileOfTheDay) {
  struct FileSpec {
    std::string name;
    std::uint64_t size;
  };
  // The expected name is the one found on disk, while the number is parsed from it: "-7.log" stays
  // unpadded but counts as 7. Once 7 is full the next name is built anew, hence the padded 008
  // with size 0. A number such as 99999999999 does not fit 32 bits, so that file counts as foreign
  // and the day starts at 1.
  struct Case {
    const char* what;
    std::vector<FileSpec> files;
    std::string expect_name;
    std::uint32_t expect_seq;
    std::uint64_t expect_size;
  } cases[] = {
      {"empty directory", {}, "brontal-2025-01-31-001.log", 1, 0},
      {"unpadded number below the cap", {{"brontal-2025-01-31-7.log", 10}}, "brontal-2025-01-31-7.log", 7, 10},
      {"full file moves on", {{"brontal-2025-01-31-7.log", kMaxLogFileSize}}, "brontal-2025-01-31-008.log", 8, 0},
      {"lower non-full file wins over a higher full one",
       {{"brontal-2025-01-31-001.log", 5}, {"brontal-2025-01-31-002.log", kMaxLogFileSize}},
       "brontal-2025-01-31-001.log",
       1,
       5},
      {"other dates and foreign names are ignored",
       {{"brontal-2025-01-30-009.log", 1},
        {"brontal-2025-01-31-abc.log", 1},
        {"brontal-2025-01-31.log", 1},
        {"brontal-2025-01-31-5.txt", 1},
        {"other-2025-01-31-006.log", 1},
        {"brontal-2025-01-31-.log", 1},
        {"brontal-2025-01-31-99999999999.log", 1}},
       "brontal-2025-01-31-001.log",
       1,
       0},
      {"plus sign accepted", {{"brontal-2025-01-31-+4.log", 3}}, "brontal-2025-01-31-+4.log", 4, 3},
  };
  for (auto& c : cases) {
    // Cases share one directory, so it is emptied first; a file left by the case before could win
    // the selection.
    fs::remove_all(dir);
    fs::create_directories(dir);
    for (auto& f : c.files) make_file(dir / f.name, f.size);
    auto sel = select_log_file_for_date(dir, kDay);
    ASSERT_TRUE(sel) << c.what << ": " << sel.error();
    EXPECT_EQ(sel->path, dir / c.expect_name) << c.what;
    EXPECT_EQ(sel->sequence, c.expect_seq) << c.what;
    EXPECT_EQ(sel->size, c.expect_size) << c.what;
  }
}

TEST_F(LogDir, SelectionSkipsDirectoriesLinksAndVanishedEntries) {
  // Both decoys have names that would win by number. The folder holds 009, and the link at 004
  // leads to a one-byte file that would look like a log with room if it were followed. Getting
  // sequence 1 shows that neither was counted.
  fs::create_directories(dir / "brontal-2025-01-31-009.log");
  make_file(home.path() / "target", 1);
  fs::create_symlink(home.path() / "target", dir / "brontal-2025-01-31-004.log");
  auto sel = select_log_file_for_date(dir, kDay);
  ASSERT_TRUE(sel) << sel.error();
  EXPECT_EQ(sel->sequence, 1u);

  // An entry listed but deleted before its size was read.
  make_file(dir / "brontal-2025-01-31-002.log", 3);
  // This variant takes the listing as an argument, so a path that is already gone can be passed in
  // and the race needs no timing. 005 has the higher number but no size to read, which leaves 002
  // with its 3 bytes.
  auto among = select_log_file_among(dir, kDay, {dir / "brontal-2025-01-31-005.log", dir / "brontal-2025-01-31-002.log"});
  ASSERT_TRUE(among) << among.error();
  EXPECT_EQ(among->sequence, 2u);
  EXPECT_EQ(among->size, 3u);
}

TEST_F(LogDir, SelectionCreatesTheDirectoryAndReportsWhenItCannot) {
  // SetUp created nothing, so the selection has to make the missing parents too, not just the last
  // level.
  auto sel = select_log_file_for_date(dir / "a" / "b", kDay);
  ASSERT_TRUE(sel);
  EXPECT_TRUE(fs::is_directory(dir / "a" / "b"));
  // A regular file in the parent's place makes creating the folder fail whatever rights the test
  // runs with, which removing permissions would not do for root.
  make_file(home.path() / "plain", 0);
  EXPECT_FALSE(select_log_file_for_date(home.path() / "plain" / "logs", kDay));
}

TEST_F(LogDir, WritesSplitAtTheCap) {
  fs::create_directories(dir);
  auto first = dir / "brontal-2025-01-31-001.log";
  auto second = dir / "brontal-2025-01-31-002.log";
  // Leaves room for 40 bytes, so the write of 100 is cut into 40 for the first file and 60 for the
  // second. The returned count covers both parts.
  make_file(first, kMaxLogFileSize - 40);
  auto w = RotatingLogWriter::open(dir, [] { return kDay; });
  ASSERT_TRUE(w) << w.error();
  EXPECT_EQ(w->current_path(), first);

  auto n = w->write(std::string(100, 'x'));
  ASSERT_TRUE(n) << n.error();
  EXPECT_EQ(*n, 100u);
  EXPECT_EQ(size_of(first), kMaxLogFileSize);
  EXPECT_EQ(size_of(second), 60u);
  EXPECT_EQ(w->current_path(), second);
}

// Rotation is lazy: filling a file to the last byte does not open the next one, the following
// write does. That write looks at the directory again instead of simply adding one to the number.
TEST_F(LogDir, ExactFillRotatesOnTheNextWriteAndSkipsFullFiles) {
  fs::create_directories(dir);
  auto first = dir / "brontal-2025-01-31-001.log";
  auto full = dir / "brontal-2025-01-31-002.log";
  auto third = dir / "brontal-2025-01-31-003.log";
  make_file(first, kMaxLogFileSize - 10);
  make_file(full, kMaxLogFileSize);
  auto w = RotatingLogWriter::open(dir, [] { return kDay; });
  ASSERT_TRUE(w);
  ASSERT_EQ(w->current_path(), first);
  ASSERT_TRUE(w->write(std::string(10, 'y')));
  EXPECT_EQ(size_of(first), kMaxLogFileSize);
  EXPECT_EQ(w->current_path(), first);

  make_file(third, 7);  // appears meanwhile, not full: the rotation appends to it
  // 002 is already at the cap and is passed over without growing. 003 has 7 bytes, so this one
  // makes it 8.
  ASSERT_TRUE(w->write("z"));
  EXPECT_EQ(w->current_path(), third);
  EXPECT_EQ(size_of(third), 8u);
  EXPECT_EQ(size_of(full), kMaxLogFileSize);
}

// A folder in the next file's place would fail every write until the date changes: both the
// choice at opening and the rotation pass over it.
TEST_F(LogDir, AFolderAtTheNextNumberIsPassedOver) {
  // The two zeros are fixed text, so this gives a properly padded name for one-digit numbers only.
  auto file = [&](int n) { return dir / ("brontal-2025-01-31-00" + std::to_string(n) + ".log"); };
  // Also creates the log directory as the parent, which the next line needs.
  fs::create_directories(file(2));
  make_file(file(1), kMaxLogFileSize);
  auto opened = RotatingLogWriter::open(dir, [] { return kDay; });
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(opened->current_path(), file(3));

  // Clears whatever the first opening left at number 3, so the second half starts from a known
  // layout.
  fs::remove(file(3));
  fs::create_directories(file(4));
  // Five bytes of room: a write of 10 puts 5 here, meets the folder at 4 and puts the other 5 into
  // number 5.
  make_file(file(3), kMaxLogFileSize - 5);
  auto w = RotatingLogWriter::open(dir, [] { return kDay; });
  ASSERT_TRUE(w) << w.error();
  ASSERT_EQ(w->current_path(), file(3));
  auto n = w->write(std::string(10, 'x'));
  ASSERT_TRUE(n) << n.error();
  EXPECT_EQ(w->current_path(), file(5));
  EXPECT_EQ(size_of(file(5)), 5u);
}

TEST_F(LogDir, DateChangeMovesToTheNewDaysSeries) {
  fs::create_directories(dir);
  Date today = kDay;
  // The date is captured by reference, so the test can move the writer to another day between two
  // writes without reopening it.
  auto w = RotatingLogWriter::open(dir, [&today] { return today; });
  ASSERT_TRUE(w);
  ASSERT_TRUE(w->write("a\n"));
  // The new day already has a file with room, and the writer must join it rather than begin at
  // 001: 4 bytes plus "b\n" gives 6.
  make_file(dir / "brontal-2025-02-01-003.log", 4);
  today = kNextDay;
  ASSERT_TRUE(w->write("b\n"));
  EXPECT_EQ(w->current_path(), dir / "brontal-2025-02-01-003.log");
  EXPECT_EQ(size_of(dir / "brontal-2025-02-01-003.log"), 6u);
  EXPECT_EQ(size_of(dir / "brontal-2025-01-31-001.log"), 2u);
}

// The logs hold chat and command texts: only the owner may read them, also what an earlier
// version left readable by others.
TEST_F(LogDir, FilesAndFoldersAreTheOwnersAlone) {
  // Under 022 the usual creation modes would end as 0644 and 0755, so finding 0600 and 0700 proves
  // that the writer asks for them itself.
  auto old = ::umask(022);
  auto w = RotatingLogWriter::open(dir / "nested", [] { return kDay; });
  ::umask(old);
  ASSERT_TRUE(w);
  EXPECT_EQ(fs::status(w->current_path()).permissions(), fs::perms(0600));
  EXPECT_EQ(fs::status(dir / "nested").permissions(), fs::perms(0700));

  fs::create_directories(dir / "open");
  // Sets the mode outright, unaffected by the umask. Opening must then tighten a folder and a file
  // that already exist, not just the ones it creates.
  fs::permissions(dir / "open", fs::perms(0755));
  make_file(dir / "open" / "brontal-2025-01-31-001.log", 3);
  fs::permissions(dir / "open" / "brontal-2025-01-31-001.log", fs::perms(0644));
  auto reopened = RotatingLogWriter::open(dir / "open", [] { return kDay; });
  ASSERT_TRUE(reopened) << reopened.error();
  EXPECT_EQ(fs::status(reopened->current_path()).permissions(), fs::perms(0600));
  EXPECT_EQ(fs::status(dir / "open").permissions(), fs::perms(0700));
}

// A link in the series sends nothing to its target, whether the writer meets it when opening
// or when rotating, and whether its target exists or not.
TEST_F(LogDir, LinksAtTheNextNumberAreNeverFollowed) {
  struct Case {
    const char* what;
    bool target_exists;
    bool at_rotation;
  } cases[] = {
      {"dangling link, opening", false, false},
      {"link to a file, opening", true, false},
      {"dangling link, rotation", false, true},
      {"link to a file, rotation", true, true},
  };
  auto file = [&](int n) { return dir / ("brontal-2025-01-31-00" + std::to_string(n) + ".log"); };
  for (const auto& c : cases) {
    fs::remove_all(dir);
    fs::create_directories(dir);
    auto target = home.path() / "target";
    // The target lies outside the log directory, so remove_all leaves it alone and it has to be
    // removed for each case.
    fs::remove(target);
    if (c.target_exists) make_file(target, 5);
    // With 4 bytes left, opening picks 001 and the 13-byte line meets the link while rotating,
    // after 4 bytes are written. With 001 full, the link is met at opening and all 13 bytes go to
    // 003.
    make_file(file(1), c.at_rotation ? kMaxLogFileSize - 4 : kMaxLogFileSize);
    fs::create_symlink(target, file(2));

    auto w = RotatingLogWriter::open(dir, [] { return kDay; });
    ASSERT_TRUE(w) << c.what << ": " << w.error();
    auto n = w->write("line of text\n");
    ASSERT_TRUE(n) << c.what << ": " << n.error();
    EXPECT_EQ(w->current_path(), file(3)) << c.what;
    // symlink_status looks at the entry itself; plain status would follow a link and report on its
    // target.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file(3)))) << c.what;
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(file(2)))) << c.what;
    // An existing target must keep its 5 bytes. A missing one must stay missing, since opening a
    // dangling link for creation would otherwise bring it into being.
    if (c.target_exists) EXPECT_EQ(size_of(target), 5u) << c.what;
    else EXPECT_FALSE(fs::exists(fs::symlink_status(target))) << c.what;
  }
}

// With the last number full there is nowhere left to write: no file grows past the cap.
TEST_F(LogDir, TheLastNumberFullIsNeverAppendedTo) {
  fs::create_directories(dir);
  // 4294967295 is the largest 32-bit number; adding one would wrap to 0 and lead back to the start
  // of the series.
  auto last = dir / "brontal-2025-01-31-4294967295.log";
  auto before = dir / "brontal-2025-01-31-4294967294.log";
  make_file(last, kMaxLogFileSize);
  auto opened = RotatingLogWriter::open(dir, [] { return kDay; });
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), "no free log file sequence number left");
  EXPECT_EQ(size_of(last), kMaxLogFileSize);

  make_file(before, kMaxLogFileSize - 4);
  auto w = RotatingLogWriter::open(dir, [] { return kDay; });
  ASSERT_TRUE(w) << w.error();
  ASSERT_EQ(w->current_path(), before);
  // The first write fills the 4 bytes left and then finds no successor, so it fails although part
  // of it is on disk. The repeats check that later writes fail the same way and that neither file
  // passes the cap.
  for (int i = 0; i < 3; ++i) {
    auto n = w->write("0123456789");
    ASSERT_FALSE(n);
    EXPECT_EQ(n.error(), "no free log file sequence number left");
  }
  EXPECT_EQ(size_of(before), kMaxLogFileSize);
  EXPECT_EQ(size_of(last), kMaxLogFileSize);
}

TEST(CurrentLogFile, WithoutAWriterItIsTodaysSelectionAndTheDataDirIsPrivate) {
  test::TempHome home;
  auto old = ::umask(022);
  auto path = current_log_file_path();
  ::umask(old);
  EXPECT_EQ(path, build_log_file_path(home.data_dir() / "logs", local_today(), 1));
  EXPECT_EQ(fs::status(home.data_dir()).permissions(), fs::perms(0700));
  EXPECT_EQ(fs::status(home.data_dir() / "logs").permissions(), fs::perms(0700));
}

TEST(CurrentLogFile, FallsBackToSequenceOneWhenSelectionFails) {
  test::TempHome home;
  // With a file in this place the logs folder cannot be created below it. The caller still gets a
  // path, the day's first name, instead of an error.
  std::ofstream(home.data_dir()).close();  // a file where the data directory should be
  EXPECT_EQ(current_log_file_path(), build_log_file_path(home.data_dir() / "logs", local_today(), 1));
}

}  // namespace
}  // namespace brontal::logger
