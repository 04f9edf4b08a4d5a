#include "app/lifecycle.hpp"

#include <cstdio>
#include <exception>

#include <spdlog/spdlog.h>

#include "common/fs.hpp"
#include "core/paths.hpp"
#include "logger/logger.hpp"
#include "openclaw/manager.hpp"
#include "openclaw_ws/ws_state.hpp"
#include "platform/machine_id.hpp"
#include "server/app_state.hpp"

namespace brontal::app {

std::atomic<bool> APP_EXIT_CLEANUP_ONCE{false};

Result<std::string> get_device_serial() {
  auto id = platform::read_machine_id();
  if (!id) return fail("Failed to get machine id: " + id.error());
  return id;
}

json get_openclaw_startup_status(const openclaw::OpenClawStartupState& state) { return state.get().to_json(); }

void register_shared_states(core::StateRegistry& states) {
  states.manage(std::make_shared<server::AppStateWrapper>());
  auto gateway = std::make_shared<openclaw::OpenClawState>();
  states.manage(gateway);
  states.manage(std::make_shared<openclaw::OpenClawStartupState>());
  openclaw_ws::ClientConfig client;
  client.options.listener_check = openclaw_ws::gateway_listener_check(gateway);
  states.manage(std::make_shared<openclaw_ws::OpenClawWsState>(std::move(client)));
}

void stop_openclaw_from_pidfile_best_effort(std::string_view reason) {
  auto stopped = openclaw::OpenClawManager::stop_managed_process_from_pidfile();
  if (!stopped) {
    spdlog::error("[App] [{}] Failed to stop OpenClaw via pidfile: {}", reason, stopped.error());
  } else if (*stopped) {
    spdlog::info("[App] [{}] OpenClaw stopped via pidfile fallback", reason);
  } else {
    spdlog::info("[App] [{}] No managed OpenClaw pidfile process found", reason);
  }
}

void stop_openclaw_on_app_event(const core::AppHandle& handle, std::string_view reason) {
  bool expected = false;
  // Only the caller that flips false to true goes on: after "exit-requested" has run, "exit" is
  // skipped. The flag is set before the work, so a later event does not retry a failed stop.
  if (!APP_EXIT_CLEANUP_ONCE.compare_exchange_strong(expected, true)) {
    spdlog::info("[App] {}: OpenClaw cleanup already handled, skip", reason);
    return;
  }
  spdlog::info("[App] {}: cleaning up OpenClaw...", reason);
  std::unique_ptr<openclaw::OpenClawManager> manager;
  if (auto state = handle.states().try_get<openclaw::OpenClawState>()) {
    // The lock covers only the move; the stop below runs without it, so users of the state do not
    // wait for the process to end.
    std::lock_guard lk(state->mutex);
    manager = std::move(state->manager);
  }
  if (!manager) {
    stop_openclaw_from_pidfile_best_effort(reason);
    return;
  }
  spdlog::info("[App] {}: stopping OpenClaw manager-owned process", reason);
  if (auto stopped = manager->stop(); !stopped) {
    spdlog::error("[App] {}: manager stop failed: {}", reason, stopped.error());
    stop_openclaw_from_pidfile_best_effort(reason);
  }
  manager.reset();  // its destructor stops once more and ignores the outcome
}

std::string_view run_event_reason(core::RunEventKind kind) {
  switch (kind) {
    case core::RunEventKind::ExitRequested: return "exit-requested";
    case core::RunEventKind::Exit: return "exit";
    case core::RunEventKind::WindowCloseRequested: return "window-close-requested";
  }
  return "exit";
}

namespace {

std::terminate_handler g_previous_terminate = nullptr;
thread_local bool t_in_panic_stop = false;

// A panic inside the stop itself must not recurse into another stop.
void pidfile_stop_for_panic() noexcept {
  if (t_in_panic_stop) return;
  t_in_panic_stop = true;
  // The function is noexcept, so an exception leaving it would call std::terminate and land in
  // on_terminate again.
  try {
    stop_openclaw_from_pidfile_best_effort("panic-hook");
  } catch (...) {
  }
  t_in_panic_stop = false;
}

void on_terminate() {
  pidfile_stop_for_panic();
  if (g_previous_terminate) g_previous_terminate();
  // A terminate handler must not return; this covers a previous handler that is absent or comes
  // back.
  std::abort();
}

void on_panic(const char* where, const char* what) {
  pidfile_stop_for_panic();
  std::fprintf(stderr, "panic in %s: %s\n", where, what);
  std::fflush(stderr);
}

}  // namespace

void install_panic_hook() {
  auto previous = std::set_terminate(on_terminate);
  // On a second call the previous handler is on_terminate itself; storing it would make it call
  // itself without end.
  if (previous != on_terminate) g_previous_terminate = previous;
  set_panic_hook(on_panic);
}

}  // namespace brontal::app
