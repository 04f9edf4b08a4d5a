#pragma once
// The gateway restart that makes a saved Weixin account take effect.
#include <chrono>
#include <cstdint>

#include "common/runtime.hpp"
#include "openclaw/manager.hpp"

namespace brontal::weixin {

struct RestartTimings {
  int port_close_rounds = 30;
  std::chrono::milliseconds poll_interval{100};
  std::uint64_t ready_timeout_secs = 120;
};

// The release timings; a test build takes the ready limit from the setting
// BRONTAL_WEIXIN_READY_TIMEOUT_SECS when it holds a positive number.
RestartTimings restart_timings();

// Stops the held or recorded gateway, starts a new one and holds it in the slot. Runs while no
// start-up runs; the failure texts begin "配置已保存，但".
AsyncResult<void> restart_gateway(openclaw::OpenClawState& state, RestartTimings timings);

}  // namespace brontal::weixin
