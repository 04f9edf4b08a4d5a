/*
 * Takes blocked signals off the pending set on a thread of its own, so the callback runs as
 * ordinary code and not inside a signal handler.
 */
#include "app/exit_signals.hpp"

#include <csignal>
#include <ctime>

#include <pthread.h>

namespace brontal::app {

namespace {
sigset_t exit_signal_set() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}
}  // namespace

void block_exit_signals() {
  sigset_t set = exit_signal_set();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

ExitSignalWatch::ExitSignalWatch(std::function<void(int)> on_signal) {
  block_exit_signals();
  thread_ = std::thread([this, on_signal = std::move(on_signal)] {
    pthread_setname_np(pthread_self(), "brontal-signals");
    sigset_t set = exit_signal_set();
    // 100 ms in nanoseconds; the wait ends this often so that stop_ is seen, and the destructor's
    // join takes about that long plus any running callback.
    const timespec tick{0, 100'000'000};
    while (!stop_.load()) {
      int signo = sigtimedwait(&set, nullptr, &tick);
      if (signo > 0) on_signal(signo);
    }
  });
}

ExitSignalWatch::~ExitSignalWatch() {
  stop_.store(true);
  if (thread_.joinable()) thread_.join();
}

}  // namespace brontal::app
