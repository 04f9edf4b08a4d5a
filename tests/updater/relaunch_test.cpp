// The restart after an update: the new program starts only once the old one has ended, and
// with none of its descriptors (a listening socket kept open would hold its port).
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "shell/updater/relaunch.hpp"
#include "support/temp_home.hpp"

namespace brontal::shell::updater {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string read_file(const fs::path& p) {
  std::ifstream f(p);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

bool wait_for(const fs::path& p, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (fs::exists(p)) return true;
    std::this_thread::sleep_for(10ms);
  }
  return fs::exists(p);
}

TEST(Relaunch, TheNewProgramStartsOnceTheOldOneHasEndedAndHoldsNoneOfItsDescriptors) {
  test::TempHome dir;
  auto program = dir.path() / "program";
  auto started = dir.path() / "started";
  std::ofstream(program) << "#!/bin/sh\n"
                            "if [ -e /proc/$$/fd/57 ]; then echo leaked; else echo clean; fi > \"$1.tmp\"\n"
                            "echo \"$2\" >> \"$1.tmp\"\n"
                            "mv \"$1.tmp\" \"$1\"\n";
  ::chmod(program.c_str(), 0755);

  pid_t old = ::fork();
  ASSERT_GE(old, 0);
  if (old == 0) {
    // The old program: a descriptor it never meant to pass on, then the restart, then its end.
    int fd = ::open("/dev/null", O_RDONLY);
    if (fd < 0 || ::dup2(fd, 57) != 57) ::_exit(2);
    auto r = start_program(program, {program.string(), started.string(), "second"});
    std::this_thread::sleep_for(300ms);
    ::_exit(r ? 0 : 3);
  }
  EXPECT_FALSE(wait_for(started, 200ms)) << "the new program started while the old one ran";
  int status = 0;
  ASSERT_EQ(::waitpid(old, &status, 0), old);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  ASSERT_TRUE(wait_for(started, 5000ms)) << "the new program did not start";
  EXPECT_EQ(read_file(started), "clean\nsecond\n");
}

TEST(Relaunch, AProgramThatCannotRunIsTheRestartsError) {
  test::TempHome dir;
  auto r = start_program(dir.path() / "missing", {"missing"});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("No such file or directory"), std::string::npos) << r.error();
  EXPECT_FALSE(start_program({}, {}));
}

}  // namespace
}  // namespace brontal::shell::updater
