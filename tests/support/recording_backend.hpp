#pragma once
// A shell back end for tests: records emitted events and opened addresses.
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
  int run(const shell::ApplicationContext&, core::RunHooks) override { return 0; }

  std::vector<Event> events() const {
    std::lock_guard lk(m_);
    return events_;
  }
  std::vector<std::string> opened() const {
    std::lock_guard lk(m_);
    return opened_;
  }
  void fail_open_with(std::string error) { open_error_ = std::move(error); }

 private:
  mutable std::mutex m_;
  std::vector<Event> events_;
  std::vector<std::string> opened_;
  std::string open_error_;
};

// An application handle over a recording back end, with nothing registered yet.
inline core::AppHandle make_test_handle(RecordingBackend& backend) {
  auto core = std::make_shared<core::AppCore>();
  core->backend = &backend;
  return core::AppHandle(core);
}

}  // namespace brontal::test
