#pragma once
// The gateway restart that makes a saved Weixin account take effect.
#include "common/runtime.hpp"
#include "openclaw/manager.hpp"

namespace brontal::weixin {

// Rounds of the wait for the old gateway's port to close.
inline constexpr int kPortCloseRounds = 30;

// Stops the held or recorded gateway, starts a new one and holds it in the slot. Runs while no
// start-up runs; the failure texts begin "配置已保存，但".
AsyncResult<void> restart_gateway(openclaw::OpenClawState& state);

}  // namespace brontal::weixin
