#pragma once
// SIGINT, SIGTERM and SIGHUP become an exit request, so the exit clean-up runs and the
// gateway is not left behind when the program is stopped by a signal.
#include <atomic>
#include <functional>
#include <thread>

namespace brontal::app {

// Blocks the three signals in the calling thread; threads created afterwards inherit the mask.
// Call on the main thread before any other thread starts.
void block_exit_signals();

class ExitSignalWatch {
 public:
  // Starts a thread that calls on_signal(signo) for every SIGINT, SIGTERM or SIGHUP.
  explicit ExitSignalWatch(std::function<void(int)> on_signal);
  ~ExitSignalWatch();
  ExitSignalWatch(const ExitSignalWatch&) = delete;
  ExitSignalWatch& operator=(const ExitSignalWatch&) = delete;

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace brontal::app
