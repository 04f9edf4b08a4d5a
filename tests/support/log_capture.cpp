/*
 * Records what the default spdlog logger emits while a LogCapture lives. The constructor attaches
 * a sink and lowers the level to debug; the destructor detaches that sink. Logging threads append
 * level and text pairs, and the queries copy them out under the same mutex, so results are
 * snapshots.
 */
#include "support/log_capture.hpp"

#include <algorithm>

namespace brontal::test {

class LogCapture::Sink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::vector<std::pair<std::string, std::string>> entries;
  std::mutex copy_mutex;

 protected:
  // The base class already holds its own mutex here; copy_mutex is the one the readers take.
  // spdlog's "warning" is shortened, giving "WARN text".
  void sink_it_(const spdlog::details::log_msg& msg) override {
    std::string level(spdlog::level::to_string_view(msg.level).data(), spdlog::level::to_string_view(msg.level).size());
    std::transform(level.begin(), level.end(), level.begin(), ::toupper);
    if (level == "WARNING") level = "WARN";
    std::lock_guard lk(copy_mutex);
    entries.emplace_back(level, std::string(msg.payload.data(), msg.payload.size()));
  }
  void flush_() override {}
};

LogCapture::LogCapture() : sink_(std::make_shared<Sink>()) {
  auto logger = spdlog::default_logger();
  logger->sinks().push_back(sink_);
  logger->set_level(spdlog::level::debug);
}

LogCapture::~LogCapture() {
  auto& sinks = spdlog::default_logger()->sinks();
  // Removes by pointer, so other sinks stay attached.
  sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
}

std::vector<std::string> LogCapture::lines() const {
  std::lock_guard lk(sink_->copy_mutex);
  std::vector<std::string> out;
  for (auto& [lvl, m] : sink_->entries) out.push_back(lvl + " " + m);
  return out;
}

std::vector<std::string> LogCapture::messages() const {
  std::lock_guard lk(sink_->copy_mutex);
  std::vector<std::string> out;
  for (auto& e : sink_->entries) out.push_back(e.second);
  return out;
}

bool LogCapture::contains(const std::string& message) const { return index_of(message) >= 0; }

// Compares whole messages, without level; a prefix does not match.
int LogCapture::index_of(const std::string& message) const {
  auto m = messages();
  for (size_t i = 0; i < m.size(); ++i)
    if (m[i] == message) return static_cast<int>(i);
  return -1;
}

void LogCapture::clear() {
  std::lock_guard lk(sink_->copy_mutex);
  sink_->entries.clear();
}

}  // namespace brontal::test
