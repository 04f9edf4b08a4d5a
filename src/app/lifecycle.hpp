#pragma once
// Start-up helpers, the two small app commands and the exit and panic clean-up.
#include <atomic>
#include <string>
#include <string_view>

#include "common/json.hpp"
#include "common/result.hpp"
#include "core/app_handle.hpp"
#include "core/shell_backend.hpp"
#include "openclaw/startup_status.hpp"

namespace brontal::app {

// Set by the first exit clean-up and never reset.
extern std::atomic<bool> APP_EXIT_CLEANUP_ONCE;

// The machine's UUID; "Failed to get machine id: {}" when it cannot be read.
Result<std::string> get_device_serial();
json get_openclaw_startup_status(const openclaw::OpenClawStartupState& state);

// Registers the four shared states, empty, in their fixed order.
void register_shared_states(core::StateRegistry& states);

// The exit clean-up: stops the gateway once, at the first of the exit run events.
void stop_openclaw_on_app_event(const core::AppHandle& handle, std::string_view reason);
// Stops the gateway recorded in the pidfile and only logs the outcome.
void stop_openclaw_from_pidfile_best_effort(std::string_view reason);

// "exit-requested", "exit" or "window-close-requested".
std::string_view run_event_reason(core::RunEventKind kind);

// Panics (std::terminate and escaped exceptions at task and thread boundaries) first stop the
// gateway recorded in the pidfile, then print the message as before.
void install_panic_hook();

}  // namespace brontal::app
