#include "shell/window_close.hpp"

#include <exception>
#include <utility>

#include "common/runtime.hpp"

namespace brontal::shell {

WindowClose::WindowClose(Post post_main) : post_main_(std::move(post_main)) {}

WindowClose::~WindowClose() { wait(); }

void WindowClose::proceed(std::function<void()> cleanup, std::function<void()> close_window) {
  if (thread_.joinable()) return;
  thread_ = std::thread([this, cleanup = std::move(cleanup), close_window = std::move(close_window)]() mutable {
    try {
      cleanup();
    } catch (const std::exception& e) {
      report_panic("window close", e.what());
    } catch (...) {
      report_panic("window close", "unknown exception");
    }
    post_main_(std::move(close_window));
  });
}

void WindowClose::wait() {
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

}  // namespace brontal::shell
