/*
 * Calls read_file on a table of paths in a temporary home and on a FIFO, and compares either the
 * text or the error message.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "common/fs.hpp"
#include "support/fifo_in_place.hpp"
#include "support/temp_home.hpp"

namespace brontal {
namespace {

// Only regular files are read; nothing else may block the reader or never end.
TEST(ReadFile, RegularFilesOnly) {
  test::TempHome home;
  const fs::path dir = home.path();
  ASSERT_TRUE(write_file_atomic(dir / "file", "text"));
  fs::create_symlink(dir / "file", dir / "link");
  fs::create_directory(dir / "folder");
  test::FifoInPlace fifo(dir / "fifo");
  struct Case {
    fs::path path;
    Result<std::string> want;
  } cases[] = {
      {dir / "file", std::string("text")},
      {dir / "link", std::string("text")},
      {dir / "folder", fail("Is a directory")},
      {"/dev/zero", fail(kNotARegularFile)},
      {dir / "missing", fail("No such file or directory")},
  };
  for (const auto& c : cases) EXPECT_EQ(read_file(c.path), c.want) << c.path;
  // Opening a FIFO for reading normally waits for a writer, so this read goes through the fifo's
  // own call and not through the loop above.
  EXPECT_EQ(fifo.call([&] { return read_file(fifo.path()); }), Result<std::string>(fail(kNotARegularFile)));
}

}  // namespace
}  // namespace brontal
