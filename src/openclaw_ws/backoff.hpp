#pragma once
// The waits of the connection task between attempts, by the count of consecutive failures.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace brontal::openclaw_ws {

class Backoff {
 public:
  using Steps = std::vector<std::chrono::milliseconds>;
  // No wait, then 1, 2, 5 and 10 s, then 30 s for ever.
  static Steps gateway_steps();

  explicit Backoff(Steps steps = gateway_steps()) : steps_(std::move(steps)) {}

  // The wait before the next attempt; the last step repeats.
  std::chrono::milliseconds wait() const;
  // The line logged before a wait that is not zero.
  std::optional<std::string> waiting_line() const;

  // A socket opened: waits start over, so a failed handshake or a lost link costs the short wait.
  void opened() { failures_ = 0; }
  // A connection that did not open, a failed handshake or an ended link.
  void failed() { ++failures_; }
  std::uint32_t failures() const { return failures_; }

 private:
  Steps steps_;
  std::uint32_t failures_ = 0;
};

}  // namespace brontal::openclaw_ws
