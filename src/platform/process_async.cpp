#include "platform/process_async.hpp"

#include <cerrno>
#include <csignal>
#include <memory>
#include <mutex>

#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include "common/async_sync.hpp"

namespace brontal::platform {

namespace {

using Descriptor = asio::posix::stream_descriptor;

// Reads a pipe to its end (or to an error, which ends it as well).
Task<std::string> read_to_end(std::shared_ptr<Descriptor> pipe) {
  std::string out;
  char buf[16384];
  for (;;) {
    auto [ec, n] = co_await pipe->async_read_some(asio::buffer(buf), asio::as_tuple(asio::use_awaitable));
    out.append(buf, n);
    if (ec) break;
  }
  co_return out;
}

// The limit's kill and the reaping never overlap: once reaped, the pid may name another process.
struct Reaping {
  std::mutex m;
  pid_t pid;
  bool reaped = false;
  bool timed_out = false;
};

void kill_on_expiry(const std::shared_ptr<Reaping>& r) {
  std::lock_guard lk(r->m);
  if (r->reaped) return;
  r->timed_out = true;
  ::kill(-r->pid, SIGKILL);
  ::kill(r->pid, SIGKILL);
}

int reap(const std::shared_ptr<Reaping>& r) {
  std::lock_guard lk(r->m);
  int status = 0;
  while (::waitpid(r->pid, &status, 0) < 0 && errno == EINTR) {
  }
  r->reaped = true;
  return status;
}

// Everything of one run stays on one strand, so the limit's timer may close the pipes.
Task<Result<CommandOutput>> run_on_strand(SpawnOptions opts, std::optional<std::chrono::milliseconds> limit) {
  auto ex = co_await asio::this_coro::executor;
  if (limit) opts.new_process_group = true;
  auto sp = spawn_process(opts);
  if (!sp) co_return fail(sp.error());
  if (sp->stdin_fd >= 0) ::close(sp->stdin_fd);
  auto reaping = std::make_shared<Reaping>();
  reaping->pid = sp->pid;
  auto out_pipe = sp->stdout_fd >= 0 ? std::make_shared<Descriptor>(ex, sp->stdout_fd) : nullptr;
  auto err_pipe = sp->stderr_fd >= 0 ? std::make_shared<Descriptor>(ex, sp->stderr_fd) : nullptr;

  asio::steady_timer timer(ex);
  if (limit) {
    timer.expires_after(*limit);
    // A process outside the group may still hold a pipe: closing ours ends the reads anyway.
    auto on_expiry = [reaping, out_pipe, err_pipe](const boost::system::error_code& ec) {
      if (ec) return;
      kill_on_expiry(reaping);
      boost::system::error_code ignored;
      if (out_pipe) out_pipe->close(ignored);
      if (err_pipe) err_pipe->close(ignored);
    };
    timer.async_wait(std::move(on_expiry));
  }

  // Both pipes are read side by side, so a child filling one never stalls on the other.
  auto [err_tx, err_rx] = Oneshot<std::string>::make(ex);
  if (err_pipe) {
    auto read_err = [](std::shared_ptr<Descriptor> pipe, Oneshot<std::string>::Sender tx) -> Task<void> {
      tx.send(co_await read_to_end(std::move(pipe)));
    };
    asio::co_spawn(ex, read_err(err_pipe, std::move(err_tx)), asio::detached);
  } else {
    err_tx.send(std::string());
  }
  CommandOutput result;
  if (out_pipe) result.out = co_await read_to_end(out_pipe);
  result.err = (co_await err_rx.recv()).value_or(std::string());

  // Both pipes are done; the exit follows.
  co_await wait_until_ended(sp->pid);
  int status = reap(reaping);
  timer.cancel();
  if (reaping->timed_out) co_return fail("timeout");
  result.set_wait_status(status);
  co_return result;
}

}  // namespace

Task<void> wait_until_ended(pid_t pid) {
  auto ex = co_await asio::this_coro::executor;
  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd >= 0) {
    // Readable once the process has ended; no thread waits for it.
    Descriptor ended(ex, pidfd);
    (void)co_await ended.async_wait(Descriptor::wait_read, asio::as_tuple(asio::use_awaitable));
    co_return;
  }
  asio::steady_timer poll(ex);
  for (;;) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 && errno != EINTR) co_return;
    if (info.si_pid == pid) co_return;
    poll.expires_after(std::chrono::milliseconds(100));
    (void)co_await poll.async_wait(asio::as_tuple(asio::use_awaitable));
  }
}

AsyncResult<CommandOutput> run_capture_async(SpawnOptions opts, std::optional<std::chrono::milliseconds> limit) {
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  auto result = co_await asio::co_spawn(strand, run_on_strand(std::move(opts), limit), asio::use_awaitable);
  co_return result;
}

}  // namespace brontal::platform
