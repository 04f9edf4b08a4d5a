#pragma once
// Which pairing requests the client approves: only its own device's request as the gateway
// lists it, one approval per request at a time, and no retry of a failed one for a while.
#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "common/json.hpp"

namespace brontal::openclaw_ws {

// Whether the gateway's list of pending pairings holds this request for this device.
bool pairing_request_is_ours(const json& pending, const std::string& request_id, const std::string& device_id);

class PairingGate {
 public:
  using Clock = std::chrono::steady_clock;
  explicit PairingGate(std::chrono::milliseconds retry_after = std::chrono::seconds(30)) : retry_after_(retry_after) {}

  // A "NOT_PAIRED" reply named this request: true when its approval is to start now, which
  // then counts as in flight until `finished`.
  bool start(const std::string& request_id, const std::optional<std::string>& own_device_id, const json& pending,
             Clock::time_point now);
  void finished(const std::string& request_id, bool approved, Clock::time_point now);

 private:
  std::chrono::milliseconds retry_after_;
  std::set<std::string> in_flight_;
  std::map<std::string, Clock::time_point> failed_at_;
};

}  // namespace brontal::openclaw_ws
