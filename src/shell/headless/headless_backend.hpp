#pragma once
// The shell back end of brontal-headless: command calls as JSON lines on an input stream,
// answers and events as JSON lines on an output stream, end of input = exit request.
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <istream>
#include <memory>
#include <mutex>

#include "shell/backend.hpp"
#include "shell/ipc.hpp"

namespace brontal::shell {

namespace updater {
class UpdaterPlugin;
}

class HeadlessBackend : public Backend {
 public:
  HeadlessBackend(std::istream& in, std::FILE* out);
  ~HeadlessBackend() override;

  Result<void> emit(const std::string& event, const ordered_json& payload) override;
  // Runs the opener utility with the address.
  Result<void> open_url(const std::string& url) override;
  void post_main(std::function<void()> fn) override;
  void request_exit(int code) override;
  void restart() override;
  int run(const ApplicationContext& context, core::RunHooks hooks) override;

 private:
  void write_line(const ordered_json& line);
  // One input line, parsed once by the reader; `repeated` is what its arguments named twice.
  void handle_line(const std::string& line, Result<json> parsed, std::shared_ptr<const RepeatedKeys> repeated);

  std::istream& in_;
  std::FILE* out_;
  std::mutex write_mutex_;
  core::RunHooks hooks_;
  IpcRouter router_ = IpcRouter::trusted();
  std::unique_ptr<updater::UpdaterPlugin> updater_;

  std::mutex queue_mutex_;
  std::condition_variable queue_cv_;
  std::deque<std::function<void()>> queue_;
  int pending_ = 0;  // calls started and not answered yet
  bool input_ended_ = false;
  bool exit_requested_ = false;
  int exit_code_ = 0;
};

}  // namespace brontal::shell
