#pragma once
// A window close that goes ahead. The exit clean-up (stopping the gateway) runs on a thread of
// its own while the window stays open and keeps painting what the page shows for the close;
// the window goes once the clean-up has run. A close the page cancels runs nothing.
#include <functional>
#include <thread>

namespace brontal::shell {

class WindowClose {
 public:
  using Post = std::function<void(std::function<void()>)>;

  // `post_main` runs a function on the main thread (the event loop's).
  explicit WindowClose(Post post_main);
  ~WindowClose();  // waits for a clean-up still running
  WindowClose(const WindowClose&) = delete;
  WindowClose& operator=(const WindowClose&) = delete;

  // Main thread only. The first call starts `cleanup` and posts `close_window` once it has run
  // (an exception of the clean-up is reported as a panic; the window still goes); later calls
  // do nothing.
  void proceed(std::function<void()> cleanup, std::function<void()> close_window);
  bool proceeding() const { return thread_.joinable(); }

  // Waits for the clean-up: the event loop has ended, so the posted close may never run, but
  // the gateway is stopped before the process goes on to exit.
  void wait();

 private:
  Post post_main_;
  std::thread thread_;
};

}  // namespace brontal::shell
