/*
 * Starts the gateway process, reports on it and frees its port. A start first settles who holds
 * the port, then launches a manager, waits until it is ready and stores it in the shared state.
 * The mutex guards just the manager pointer and is released before each suspension, so probes and
 * process work run without it. Blocking work on managers and processes goes through run_blocking
 * to keep it off the coroutine's thread.
 */
#include <chrono>

#include <spdlog/spdlog.h>

#include "app/dispatcher.hpp"
#include "app/paths.hpp"
#include "common/fs.hpp"
#include "common/strings.hpp"
#include "openclaw/process_commands.hpp"
#include "openclaw/scope_repair.hpp"

namespace brontal::openclaw {

using namespace std::chrono_literals;

namespace {

// Formats pids for messages: 12 and 34 give "[12, 34]", and no pids give "[]".
std::string pid_list_text(const std::vector<std::uint32_t>& pids) {
  std::vector<std::string> parts;
  for (auto p : pids) parts.push_back(std::to_string(p));
  return "[" + join(parts, ", ") + "]";
}

}  // namespace

Task<void> dispose_manager(std::unique_ptr<OpenClawManager> manager) {
  if (!manager) co_return;
  // A shared_ptr makes the closure copyable, which a captured unique_ptr would not allow. The
  // reset drops the reference inside the job, so the blocking destructor runs there and not where
  // the closure happens to be destroyed.
  auto job = [m = std::shared_ptr<OpenClawManager>(std::move(manager))]() mutable { m.reset(); };
  co_await run_blocking(std::move(job));
}

// Unlike dispose_manager, calls retire() before the manager goes away, for a manager whose gateway
// must not be stopped through the ordinary path.
Task<void> retire_manager(std::unique_ptr<OpenClawManager> manager) {
  if (!manager) co_return;
  auto job = [m = std::shared_ptr<OpenClawManager>(std::move(manager))]() mutable { m->retire(); };
  co_await run_blocking(std::move(job));
}

Task<bool> port_still_answers_after_wait() {
  // Sleeps for at most 20 x 100 ms, about 2 s, plus the time of the probes. The first silent probe
  // ends the loop early, but the probe after it decides, so a port that answers again at once
  // still counts as in use.
  for (int i = 0; i < 20; ++i) {
    if (!co_await OpenClawManager::is_running()) break;
    co_await sleep_for(100ms);
  }
  co_return co_await OpenClawManager::is_running();
}

// The state is held by reference across suspensions, so it must outlive the task. True means a
// gateway is up, whether it was started here or was already running; in the second case
// callback_port is not used.
AsyncResult<bool> start_openclaw(OpenClawState& state, std::uint16_t callback_port) {
  auto config_dir = app::product_data_dir();
  bool held;
  {
    // Just a snapshot: the manager can change once the lock is released, which is why the final
    // swap takes whatever is stored by then.
    std::lock_guard lk(state.mutex);
    held = state.manager != nullptr;
  }
  bool running = co_await OpenClawManager::is_running();
  // A held manager alone is not enough. If its gateway no longer answers, the start goes on and
  // the old manager is replaced at the end.
  if (running && held) {
    spdlog::info("[OpenClaw] Already running");
    co_return true;
  }
  if (running) {
    spdlog::warn("[OpenClaw] Found running gateway without in-memory manager, trying pidfile cleanup");
    auto job = [] { return OpenClawManager::stop_managed_process_from_pidfile(); };
    auto r = co_await run_blocking(std::move(job));
    // A failed or empty clean-up does not end the start by itself; the probe after this chain
    // decides whether the port is free.
    if (!r) {
      spdlog::warn("[OpenClaw] pidfile cleanup failed: {}", r.error());
    } else if (*r) {
      (void)co_await port_still_answers_after_wait();
    } else {
      spdlog::info("[OpenClaw] No managed pidfile process found for cleanup");
    }
    if (co_await OpenClawManager::is_running()) co_return fail(kPortBusyRefusal);
  }

  // Checked after the port, so a gateway that already runs under a held manager is reported as
  // running even without an installed copy.
  if (!OpenClawManager::is_installed()) co_return fail("OpenClaw not bundled. Run 'npm run setup' first.");

  auto manager = std::make_unique<OpenClawManager>(config_dir);
  if (auto s = co_await manager->start(callback_port); !s) {
    spdlog::info("[OpenClaw] Failed to start: {}", s.error());
    // Until the swap below, this function is the manager's sole owner, so a failed start has to
    // dispose of it here to stop what was launched.
    co_await dispose_manager(std::move(manager));
    co_return fail(s.error());
  }
  if (auto w = co_await OpenClawManager::wait_for_ready(30); !w) {
    spdlog::info("[OpenClaw] Failed to become ready: {}", w.error());
    co_await dispose_manager(std::move(manager));
    co_return fail(w.error());
  }
  // A failure here is logged and the start still succeeds, since the gateway is already up and
  // ready.
  if (auto a = co_await ensure_backend_gateway_write_access(); !a) {
    spdlog::warn("[OpenClaw] Backend gateway scope bootstrap failed: {}", a.error());
  }
  auto pid = manager->get_pid();
  if (pid) spdlog::info("[OpenClaw] Started successfully with PID: Some({})", *pid);
  else spdlog::info("[OpenClaw] Started successfully with PID: None");

  // The old manager is moved out under the lock but retired after it is released, because retiring
  // suspends and may block.
  std::unique_ptr<OpenClawManager> replaced;
  {
    std::lock_guard lk(state.mutex);
    replaced = std::move(state.manager);
    state.manager = std::move(manager);
  }
  // The replaced manager's gateway has died (or a concurrent start stored it): its ordinary stop
  // would remove the new pidfile and could kill the new gateway by name.
  co_await retire_manager(std::move(replaced));
  co_return true;
}

Task<json> get_openclaw_status() {
  bool running = co_await OpenClawManager::is_running();
  bool installed = OpenClawManager::is_installed();
  json out = json::object();
  out["running"] = running;
  out["installed"] = installed;
  // Running wins over installed: a gateway answering on the port gives "running" even when
  // "installed" is false.
  out["status"] = running ? "running" : installed ? "bundled" : "not_bundled";
  out["nodePath"] = path_text(get_node_path());
  out["openclawPath"] = path_text(get_openclaw_project_dir() / "openclaw.mjs");
  co_return out;
}

AsyncResult<std::string> force_kill_openclaw_port_occupants() {
  auto job = [] { return OpenClawManager::force_kill_port_occupants(kGatewayPort); };
  auto killed = co_await run_blocking(std::move(job));
  if (!killed) co_return fail(killed.error());
  auto port = std::to_string(kGatewayPort);
  // An empty list is an error for the page, not a success with nothing to do.
  if (killed->empty()) co_return fail("未找到占用 " + port + " 端口的监听进程");
  auto list = pid_list_text(*killed);
  // Killing the listeners does not prove the port is free, so success is reported only once it
  // stops answering.
  if (co_await port_still_answers_after_wait())
    co_return fail("已尝试强制关闭进程 " + list + "，但 " + port + " 端口仍被占用");
  co_return "已强制关闭占用 " + port + " 端口的进程: " + list;
}

void register_process_commands(app::Dispatcher& d) {
  d.register_task("start_openclaw", [](app::CommandArgs args, app::AppHandle handle) -> Task<app::CommandResult> {
    auto port = args.get<std::uint16_t>("callbackPort");
    auto r = co_await start_openclaw(handle.state<OpenClawState>(), port);
    if (!r) co_return fail(r.error());
    co_return json(*r);
  });
  // Registered as a sync command, so the stop completes before the reply, unlike the start, which
  // is a task.
  d.register_sync("stop_openclaw", [](const app::CommandArgs&, const app::AppHandle& handle) -> app::CommandResult {
    auto r = stop_openclaw(handle.state<OpenClawState>());
    if (!r) return fail(r.error());
    return json(nullptr);
  });
  d.register_task("get_openclaw_status", [](app::CommandArgs, app::AppHandle) -> Task<app::CommandResult> {
    co_return co_await get_openclaw_status();
  });
  d.register_task("force_kill_openclaw_port_occupants",
                  [](app::CommandArgs, app::AppHandle) -> Task<app::CommandResult> {
                    auto r = co_await force_kill_openclaw_port_occupants();
                    if (!r) co_return fail(r.error());
                    co_return json(*r);
                  });
}

}  // namespace brontal::openclaw
