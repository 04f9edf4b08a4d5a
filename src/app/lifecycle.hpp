#pragma once
// Start-up helpers, the three small app commands and the exit and panic clean-up.
#include <atomic>
#include <string>
#include <string_view>

#include "app/app_handle.hpp"
#include "app/states.hpp"
#include "common/json.hpp"
#include "common/result.hpp"
#include "shell/shell.hpp"

namespace brontal::app {

// Set by the first exit clean-up and never reset.
extern std::atomic<bool> APP_EXIT_CLEANUP_ONCE;

// "{message}。brontal 日志：{current log file}": the log location always comes last.
std::string with_product_log_path(std::string_view message);

struct BootstrapProgress {
  std::string step;
  std::string message;
  std::string status;  // "running", "done", "failed"
  ordered_json to_json() const;
};

// Emits "bootstrap-progress" to the page; an emission error is dropped.
void emit_bootstrap_progress(const AppHandle& handle, std::string step, std::string message, std::string status);

// The machine's UUID; "Failed to get machine id: {}" when it cannot be read.
Result<std::string> get_device_serial();
json get_connection_status(AppStateWrapper& state);
json get_openclaw_startup_status(const OpenClawStartupState& state);

// Registers the four shared states, empty, in their fixed order.
void register_shared_states(StateRegistry& states);

// The exit clean-up: stops the gateway once, at the first of the exit run events.
void stop_openclaw_on_app_event(const AppHandle& handle, std::string_view reason);
// Stops the gateway recorded in the pidfile and only logs the outcome.
void stop_openclaw_from_pidfile_best_effort(std::string_view reason);

// "exit-requested", "exit" or "window-close-requested".
std::string_view run_event_reason(shell::RunEventKind kind);

// Panics (std::terminate and escaped exceptions at task and thread boundaries) first stop the
// gateway recorded in the pidfile, then print the message as before.
void install_panic_hook();

}  // namespace brontal::app
