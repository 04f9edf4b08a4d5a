/*
 * Decides whether the approval of a pairing request may start, by asking in turn whether it is
 * pending for this device, already in flight, or recently failed. A true result reserves the id,
 * so the caller must report the end through `finished`; until then, further starts of that id are
 * refused. Time comes in as an argument, and the gate reads no clock itself.
 */
#include "openclaw_ws/pairing.hpp"

#include <spdlog/spdlog.h>

#include "common/strings.hpp"

namespace brontal::openclaw_ws {

bool pairing_request_is_ours(const json& pending, const std::string& request_id, const std::string& device_id) {
  if (!pending.is_object()) return false;
  for (const auto& [key, entry] : pending.items()) {
    // Both ids must match within the same entry; an entry that lacks one of them matches nothing.
    if (string_at(entry, "/requestId") == request_id && string_at(entry, "/deviceId") == device_id) return true;
  }
  return false;
}

bool PairingGate::start(const std::string& request_id, const std::optional<std::string>& own_device_id,
                        const json& pending, Clock::time_point now) {
  std::string shown = escape_control_chars(request_id);
  spdlog::info("🔔 NOT_PAIRED detected, requestId: {}", shown);
  // Whoever answers on the port could name any request: only our own is approved.
  if (!own_device_id || !pairing_request_is_ours(pending, request_id, *own_device_id)) {
    spdlog::warn("⚠️ Pairing request {} is not pending for this device; not approved", shown);
    return false;
  }
  if (in_flight_.contains(request_id)) {
    spdlog::info("⏭️ Pair approval already in flight: {}", shown);
    return false;
  }
  if (auto failed = failed_at_.find(request_id); failed != failed_at_.end()) {
    // With the default wait of 30 s, a retry after 29 s is refused, while one after exactly 30 s
    // passes and drops the old failure.
    if (now - failed->second < retry_after_) {
      spdlog::info("⏭️ Pair approval failed recently, not retried yet: {}", shown);
      return false;
    }
    failed_at_.erase(failed);
  }
  in_flight_.insert(request_id);
  return true;
}

void PairingGate::finished(const std::string& request_id, bool approved, Clock::time_point now) {
  in_flight_.erase(request_id);
  // Only failures are remembered, each with its latest time; an approved id could start again at
  // once.
  if (!approved) failed_at_[request_id] = now;
}

}  // namespace brontal::openclaw_ws
