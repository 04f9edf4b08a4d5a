#include "openclaw/child_process.hpp"

#include <cerrno>
#include <csignal>
#include <mutex>

#include <sys/wait.h>

#include <boost/asio/detached.hpp>

#include "common/runtime.hpp"
#include "platform/process_async.hpp"

namespace brontal::openclaw {

struct ChildHandle::State {
  pid_t pid = -1;
  std::mutex m;
  bool reaped = false;
};

ChildHandle::ChildHandle(pid_t pid) : state_(std::make_shared<State>()) {
  state_->pid = pid;
  // The wait does not reap: the pid stays ours until `reaped` is set under the lock, so kill()
  // can never hit a recycled pid. A lambda without captures: its frame holds only the argument.
  auto reap_when_ended = [](std::shared_ptr<State> s) -> Task<void> {
    co_await platform::wait_until_ended(s->pid);
    std::lock_guard lk(s->m);
    int status = 0;
    while (::waitpid(s->pid, &status, 0) < 0 && errno == EINTR) {
    }
    s->reaped = true;
  };
  asio::co_spawn(Runtime::current().executor(), reap_when_ended(state_), asio::detached);
}

ChildHandle::~ChildHandle() = default;

std::optional<std::uint32_t> ChildHandle::id() const { return static_cast<std::uint32_t>(state_->pid); }

bool ChildHandle::exited() const {
  std::lock_guard lk(state_->m);
  return state_->reaped;
}

Result<void> ChildHandle::kill() {
  std::lock_guard lk(state_->m);
  if (state_->reaped) return fail("process has already exited");
  if (::kill(state_->pid, SIGKILL) != 0) return fail("kill failed");
  return {};
}

}  // namespace brontal::openclaw
