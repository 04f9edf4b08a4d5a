// The headless back end's opener: it runs the system's opener utility (here a script of the
// test's own) with the address and reports how it ended.
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/system_utils.hpp"
#include "shell/headless/headless_backend.hpp"
#include "support/temp_home.hpp"

namespace brontal::shell {
namespace {

TEST(HeadlessBackend, OpenerRunsTheOpenerUtilityWithTheAddress) {
  test::TempHome dir;
  auto saved = platform::system_util_paths();
  auto script = dir.path() / "xdg-open";
  std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" << (dir.path() / "args").string()
                        << "\"\n[ \"$1\" != fail ]\n";
  ::chmod(script.c_str(), 0755);
  platform::use_system_utils_from(dir.path());
  std::istringstream in;
  HeadlessBackend backend(in, stdout);
  EXPECT_TRUE(backend.open_url("http://127.0.0.1:18889/?token=x&a=1"));
  std::ifstream args(dir.path() / "args");
  std::string line;
  std::getline(args, line);
  EXPECT_EQ(line, "http://127.0.0.1:18889/?token=x&a=1");
  auto failed = backend.open_url("fail");
  platform::set_system_util_paths(saved);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "exit status: 1");
}

}  // namespace
}  // namespace brontal::shell
