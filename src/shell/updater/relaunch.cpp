#include "shell/updater/relaunch.hpp"

#include <csignal>

#include <cerrno>

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "common/fs.hpp"

extern char** environ;

namespace brontal::shell::updater {

const std::filesystem::path& startup_executable() {
  static const std::filesystem::path exe = [] {
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    // An unreadable link gives an empty path, which start_program refuses.
    return ec ? std::filesystem::path() : p;
  }();
  return exe;
}

Result<void> start_program(const std::filesystem::path& executable, const std::vector<std::string>& args) {
  if (executable.empty()) return fail("the program's own path is unknown");
  if (::access(executable.c_str(), X_OK) != 0)
    return fail("cannot start " + path_text(executable) + ": " + errno_text(errno));
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  if (argv.empty()) argv.push_back(const_cast<char*>(executable.c_str()));
  argv.push_back(nullptr);

  // The child waits for the end of the pipe, which only this process holds: it comes when this
  // process ends, however it ends.
  int ended[2];
  if (::pipe2(ended, O_CLOEXEC) != 0) return fail("cannot start " + path_text(executable) + ": " + errno_text(errno));
  // This process blocks its exit signals for a watcher thread; the new one must not inherit that.
  sigset_t none;
  sigemptyset(&none);
  pid_t pid = ::fork();
  if (pid < 0) {
    int err = errno;
    ::close(ended[0]);
    ::close(ended[1]);
    return fail("cannot start " + path_text(executable) + ": " + errno_text(err));
  }
  if (pid == 0) {
    // Only async-signal-safe calls from here on. Nothing of this process but the pipe stays open
    // while it waits: a listening socket held here would keep its port from the new program.
    ::dup2(ended[0], 3);
    ::syscall(SYS_close_range, 4u, ~0u, 0u);
    char c;
    while (::read(3, &c, 1) < 0 && errno == EINTR) {
    }
    ::close(3);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGCHLD}) ::sigaction(s, &dfl, nullptr);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(executable.c_str(), argv.data(), environ);
    ::_exit(127);
  }
  ::close(ended[0]);
  // ended[1] stays open, unused, until this process ends.
  return {};
}

}  // namespace brontal::shell::updater
