#pragma once
// A shell back end for tests: records emitted events and opened addresses.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/app_handle.hpp"
#include "core/shell_backend.hpp"

namespace brontal::test {

class RecordingBackend : public core::ShellBackend {
 public:
  struct Event {
    std::string name;
    json payload;
  };

  Result<void> emit(const std::string& event, const ordered_json& payload) override {
    std::lock_guard lk(m_);
    events_.push_back({event, json(payload)});
    cv_.notify_all();
    return {};
  }
  Result<void> open_url(const std::string& url) override {
    std::lock_guard lk(m_);
    opened_.push_back(url);
    if (!open_error_.empty()) return fail(open_error_);
    return {};
  }
  void post_main(std::function<void()> fn) override { fn(); }
  void request_exit(int) override {}
  void restart() override {}

  std::vector<Event> events() const {
    std::lock_guard lk(m_);
    return events_;
  }
  // Whether `n` events have been emitted within the limit.
  bool wait_for_events(size_t n, std::chrono::milliseconds limit) const {
    std::unique_lock lk(m_);
    return cv_.wait_for(lk, limit, [&] { return events_.size() >= n; });
  }
  std::vector<std::string> opened() const {
    std::lock_guard lk(m_);
    return opened_;
  }
  void fail_open_with(std::string error) { open_error_ = std::move(error); }
  // Keeps a core alive for as long as the back end lives, as the application keeps its own.
  void keep(std::shared_ptr<core::AppCore> core) {
    std::lock_guard lk(m_);
    cores_.push_back(std::move(core));
  }

 private:
  mutable std::mutex m_;
  mutable std::condition_variable cv_;
  std::vector<std::shared_ptr<core::AppCore>> cores_;
  std::vector<Event> events_;
  std::vector<std::string> opened_;
  std::string open_error_;
};

// An application handle over a recording back end, with nothing registered yet.
inline core::AppHandle make_test_handle(RecordingBackend& backend) {
  auto core = std::make_shared<core::AppCore>();
  core->backend = &backend;
  backend.keep(core);
  return core::AppHandle(core);
}

}  // namespace brontal::test
