#pragma once
// Bodies of the gateway start, stop and status commands.
#include <cstdint>
#include <memory>
#include <string>

#include "common/json.hpp"
#include "common/runtime.hpp"
#include "openclaw/manager.hpp"

namespace brontal::openclaw {

inline constexpr const char* kPortBusyRefusal =
    "18889 端口已被其他进程占用，当前不会自动关闭未知进程，请先手动关闭后再启动";

// Up to 20 probes 100 ms apart while the port answers, then the deciding probe: true when the
// port still answers.
Task<bool> port_still_answers_after_wait();

// Destroys a manager (which stops its gateway, blocking) on the pool for blocking work.
Task<void> dispose_manager(std::unique_ptr<OpenClawManager> manager);

AsyncResult<bool> start_openclaw(OpenClawState& state, std::uint16_t callback_port);
Task<json> get_openclaw_status();
AsyncResult<std::string> force_kill_openclaw_port_occupants();

}  // namespace brontal::openclaw
