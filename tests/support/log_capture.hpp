#pragma once
// Collects log lines of the process logger while a test runs.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

namespace brontal::test {

class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  // "LEVEL message" lines, e.g. "INFO [OpenClaw] Ready".
  std::vector<std::string> lines() const;
  std::vector<std::string> messages() const;  // messages only
  bool contains(const std::string& message) const;
  // Index of the first line whose message equals `message`, or -1.
  int index_of(const std::string& message) const;
  void clear();

 private:
  class Sink;
  std::shared_ptr<Sink> sink_;
};

}  // namespace brontal::test
