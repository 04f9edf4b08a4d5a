#pragma once
// The gateway's configuration as "config.get" reports it, through the shared client.
#include "common/runtime.hpp"
#include "openclaw_ws/ws_state.hpp"
#include "security/config_snapshot.hpp"

namespace brontal::security {

// Connects the client when needed, sends "config.get" and reads its payload; changes nothing.
AsyncResult<OpenClawConfigSnapshot> load_openclaw_config_snapshot(openclaw_ws::OpenClawWsState& state);

}  // namespace brontal::security
