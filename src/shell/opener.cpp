/*
 * Starts the system's opener for a target and leaves the waiting to a thread of the runtime's
 * blocking pool. A missing runtime or a process that does not start is reported to the caller; a
 * bad exit is only logged, together with what the child wrote on stderr.
 */
#include "shell/opener.hpp"

#include <cerrno>

#include <sys/wait.h>
#include <unistd.h>

#include <spdlog/spdlog.h>

#include "common/runtime.hpp"
#include "common/strings.hpp"
#include "platform/system_utils.hpp"

namespace brontal::shell {

namespace {

// Reads what the opener says on stderr until it ends, then reaps it.
void watch_opener(platform::SpawnedProcess child) {
  platform::CommandOutput out;
  if (child.stderr_fd >= 0) {
    char buf[4096];
    for (;;) {
      ssize_t n = ::read(child.stderr_fd, buf, sizeof buf);
      if (n > 0) {
        // Once 16384 bytes are held, further text is dropped but reading goes on, so the child
        // does not block on a full pipe.
        if (out.err.size() < 16384) out.err.append(buf, static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      break;
    }
    ::close(child.stderr_fd);
  }
  int status = 0;
  while (::waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
  }
  out.set_wait_status(status);
  if (!out.success()) spdlog::warn("[Shell] opener failed ({}): {}", out.status_text(), trim(lossy_utf8(out.err)));
}

}  // namespace

Result<void> open_with_system(const std::string& target) {
  auto* rt = Runtime::try_current();
  if (!rt) return fail("the opener cannot run without a run time");
  platform::SpawnOptions opts;
  opts.program = platform::system_util_paths().opener;
  opts.args = {target};
  opts.out = platform::Stdio::Null;
  auto child = platform::spawn_process(opts);
  if (!child) {
    spdlog::warn("[Shell] opener not started: {}", child.error());
    return fail("the opener could not be started: " + child.error());
  }
  // The task gets its own copy of the child, then closes its stderr and reaps it.
  asio::post(rt->blocking_pool(), [child = *child] { watch_opener(child); });
  return {};
}

}  // namespace brontal::shell
