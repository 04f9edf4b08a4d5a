/*
 * Brings the local gateway up as one serialised run and reports each step both as a stored status
 * and as a page event. The process work goes through replaceable function objects, and blocking
 * stops are moved to a pool. The manager in the shared state changes hands only under its mutex,
 * which is never held across a wait; the longer bootstrap lock covers the run itself. Steps up to
 * the socket connection end the run when they fail, except the scope repair, which like the final
 * model sync only logs.
 */
#include "openclaw/bootstrap.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "core/paths.hpp"
#include "logger/logger.hpp"

namespace brontal::openclaw {

namespace {

using Status = OpenClawStartupStatus;

// At most 20 probes while the port still answers; the caller's next probe decides.
Task<void> wait_for_port_release(const GatewayOps& ops) {
  // With the default 100 ms interval this waits about two seconds, plus the time the probes take.
  for (int i = 0; i < kPortWaitProbes; ++i) {
    if (!co_await ops.is_running()) co_return;
    co_await sleep_for(ops.poll_interval);
  }
}

// Stopping a manager blocks for up to about two seconds: keep it off the run time's workers.
Task<void> on_pool(std::function<void(std::unique_ptr<OpenClawManager>)> fn,
                   std::unique_ptr<OpenClawManager> manager) {
  // Null ends here, so callers may pass whatever they took out of the state; the retire operation
  // dereferences its manager and relies on this.
  if (!manager) co_return;
  // A unique_ptr capture would make the job move-only; behind a shared_ptr the job stays copyable,
  // as std::function requires of its target.
  auto shared = std::make_shared<std::unique_ptr<OpenClawManager>>(std::move(manager));
  // A named job, not a temporary: g++ 12 may destroy a temporary in a co_await twice.
  auto job = [shared, fn = std::move(fn)] { fn(std::move(*shared)); };
  co_await run_blocking(std::move(job));
}

// Not a coroutine itself: both arguments are copied or moved into on_pool's frame before this
// returns, so the reference to `ops` is not kept.
Task<void> dispose_on_pool(const GatewayOps& ops, std::unique_ptr<OpenClawManager> manager) {
  return on_pool(ops.dispose, std::move(manager));
}

}  // namespace

AsyncMutex& bootstrap_lock() {
  static AsyncMutex* lock = new AsyncMutex();  // never destroyed: tasks may still wait at exit
  return *lock;
}

GatewayOps real_gateway_ops() {
  GatewayOps ops;
  ops.is_installed = [] { return OpenClawManager::is_installed(); };
  ops.is_running = [] { return OpenClawManager::is_running(); };
  ops.stop_managed_process_from_pidfile = [] { return OpenClawManager::stop_managed_process_from_pidfile(); };
  ops.write_user_config_with_model = [](UserModelConfig c) {
    return OpenClawManager::write_user_config_with_model(std::move(c.provider_key), std::move(c.model_id),
                                                         std::move(c.model_name), std::move(c.api_key),
                                                         std::move(c.base_url), true);
  };
  ops.make_manager = [](std::filesystem::path dir) { return std::make_unique<OpenClawManager>(std::move(dir)); };
  ops.start = [](OpenClawManager& m, std::uint16_t port) { return m.start(port); };
  ops.dispose = [](std::unique_ptr<OpenClawManager> m) { m.reset(); };  // dropping stops it
  ops.retire = [](std::unique_ptr<OpenClawManager> m) { m->retire(); };
  return ops;
}

BootstrapEnv bootstrap_env_for(const core::AppHandle& handle) {
  BootstrapEnv env;
  env.handle = handle;
  // Without a startup state the setter becomes a no-op rather than an empty std::function, which
  // would throw when the start-up calls it.
  if (auto startup = handle.states().try_get<OpenClawStartupState>()) {
    env.set_status = [startup](OpenClawStartupStatus s) { startup->set(std::move(s)); };
  } else {
    env.set_status = [](OpenClawStartupStatus) {};
  }
  env.log_path_text = [](const std::string& s) { return logger::with_product_log_path(s); };
  return env;
}

// A silent port means StartNew, with any held manager passed on as stale. An answering port with a
// held manager means reuse. An answering port without one leads to the pidfile cleanup, and then
// either StartNew or the port-occupied error.
AsyncResult<PrepareResult> prepare_openclaw_start(OpenClawState& state, const GatewayOps& ops) {
  OpenClawManager* held = nullptr;
  {
    // The lock covers only the pointer read, as a std::mutex must not be held across co_await. The
    // raw pointer may be outdated later, so the caller compares it with the state before acting
    // and does not dereference it.
    std::lock_guard lk(state.mutex);
    held = state.manager.get();
  }
  if (!co_await ops.is_running()) co_return PrepareResult{PrepareOutcome::StartNew, held};
  if (held) co_return PrepareResult{PrepareOutcome::ReuseHeld, nullptr};

  spdlog::warn("[prepare_openclaw_start] Found running gateway without in-memory manager, trying pidfile cleanup");
  auto stop_pidfile = ops.stop_managed_process_from_pidfile;
  auto stopped = co_await run_blocking(std::move(stop_pidfile));
  if (!stopped) {
    spdlog::warn("[prepare_openclaw_start] pidfile cleanup failed: {}", stopped.error());
  } else if (*stopped) {
    co_await wait_for_port_release(ops);
  } else {
    spdlog::info("[prepare_openclaw_start] No managed pidfile process found for cleanup");
  }
  // This probe decides whatever the cleanup reported: even after a failed cleanup the start goes
  // ahead if the port has fallen silent.
  if (co_await ops.is_running()) co_return fail(kPortOccupiedText);
  co_return PrepareResult{PrepareOutcome::StartNew, nullptr};
}

AsyncResult<void> bootstrap_openclaw(BootstrapEnv env, OpenClawState& state) {
  // Waits for any earlier run to finish, so a second caller then finds the first one's gateway and
  // normally reuses it.
  auto guard = co_await bootstrap_lock().lock();
  // Refers into `env`, which was taken by value and lives in this coroutine's frame; `state` is a
  // plain reference and must outlive the run.
  const GatewayOps& ops = env.ops;
  auto progress = [&](const char* step, const std::string& message, const char* status) {
    emit_bootstrap_progress(env.handle, step, message, status);
  };
  // Status first, then the event with the short text, then the lock, then the full text.
  auto failed = [&](const char* step, const std::string& short_text) -> Result<void> {
    std::string full = env.log_path_text(short_text);
    env.set_status(Status::failed(full));
    progress(step, short_text, "failed");
    guard.release();
    return fail(std::move(full));
  };

  env.set_status(Status::starting());

  progress("check-install", "检查 OpenClaw 运行时", "running");
  if (!ops.is_installed()) co_return failed("check-install", "OpenClaw 未打包，请先执行构建流程");
  progress("check-install", "OpenClaw 运行时检查通过", "done");

  progress("write-config", "写入 OpenClaw 配置", "running");
  UserModelConfig model{get_model_provider_key(), get_model_id(), get_model_name(), get_api_key(), get_base_url()};
  // Written before the process start, so a newly started gateway finds the current model settings
  // in place.
  if (auto written = co_await ops.write_user_config_with_model(std::move(model)); !written)
    co_return failed("write-config", fmt::format("写入 OpenClaw 配置失败: {}", written.error()));
  progress("write-config", "OpenClaw 配置已就绪", "done");

  progress("start-process", "启动 OpenClaw 进程", "running");
  const std::filesystem::path config_dir = core::product_data_dir();
  auto prepared = co_await prepare_openclaw_start(state, ops);
  if (!prepared) co_return failed("start-process", fmt::format("启动前检查失败: {}", prepared.error()));
  if (prepared->outcome == PrepareOutcome::ReuseHeld) {
    progress("start-process", "OpenClaw 已在运行", "done");
  } else {
    // A held manager whose gateway died must be stopped before the new gateway exists: its stop
    // removes the pidfile and escalates by command line, which would reach the new gateway.
    if (prepared->stale) {
      std::unique_ptr<OpenClawManager> stale;
      {
        std::lock_guard lk(state.mutex);
        // The state may have changed since the check. If another manager is stored by now, it
        // stays there, `stale` remains null and the disposal below does nothing.
        if (state.manager.get() == prepared->stale) stale = std::move(state.manager);
      }
      co_await dispose_on_pool(ops, std::move(stale));
    }
    auto manager = ops.make_manager(config_dir);
    if (auto started = co_await ops.start(*manager, kBootstrapCallbackPort); !started) {
      // The new manager is not in the shared state yet, so a failed start has to stop it here.
      co_await dispose_on_pool(ops, std::move(manager));
      co_return failed("start-process", fmt::format("启动 OpenClaw 失败: {}", started.error()));
    }
    // Declared outside the locked block so that the old manager, whose stop blocks, is never
    // destroyed while the mutex is held.
    std::unique_ptr<OpenClawManager> replaced;
    {
      std::lock_guard lk(state.mutex);
      replaced = std::exchange(state.manager, std::move(manager));
    }
    progress("start-process", "OpenClaw 进程已启动", "done");
    // Only a concurrent start outside this lock can have stored one in the meantime; its
    // ordinary stop would remove the new pidfile and could kill the new gateway by name.
    co_await on_pool(ops.retire, std::move(replaced));
  }

  progress("wait-ready", "等待 OpenClaw 网关就绪", "running");
  bool ready = false;
  // 300 probes at the default 100 ms give the gateway about 30 seconds, plus probe time.
  for (int i = 0; i < kWaitReadyProbes && !ready; ++i) {
    ready = co_await ops.is_running();
    if (!ready) co_await sleep_for(ops.poll_interval);
  }
  // The manager stays in the state after this timeout. The next run reuses it if the gateway
  // answers by then, or disposes of it as stale.
  if (!ready) co_return failed("wait-ready", "OpenClaw 网关启动超时");
  progress("wait-ready", "OpenClaw 网关已就绪", "done");

  progress("repair-auth", "修复 OpenClaw 内部权限链路", "running");
  if (auto repaired = co_await env.ensure_backend_gateway_write_access(); !repaired)
    spdlog::warn("[OpenClaw] Backend gateway scope bootstrap failed: {}", repaired.error());
  progress("repair-auth", "OpenClaw 内部权限链路已校验", "done");

  progress("connect-ws", "连接 OpenClaw 网关", "running");
  if (auto connected = co_await env.ensure_initialized(); !connected)
    co_return failed("connect-ws", fmt::format("连接 OpenClaw 网关失败: {}", connected.error()));
  progress("connect-ws", "OpenClaw 网关连接成功", "done");
  // The provider and model are read again here, so a change made during the waits above is the one
  // that gets synced.
  if (auto synced = co_await env.sync_main_session_model(get_model_provider_key(), get_model_id()); !synced)
    spdlog::error("[ModelConfig] Failed to sync main session after init_client: {}", synced.error());

  // Status before event, as on failure: a page that queries the status on receiving the event
  // already finds it ready.
  env.set_status(Status::ready());
  progress("ready", "启动完成", "done");
  guard.release();
  co_return Result<void>{};
}

ordered_json BootstrapProgress::to_json() const {
  ordered_json out = ordered_json::object();
  out["step"] = step;
  out["message"] = message;
  out["status"] = status;
  return out;
}

void emit_bootstrap_progress(const core::AppHandle& handle, std::string step, std::string message,
                             std::string status) {
  BootstrapProgress progress{std::move(step), std::move(message), std::move(status)};
  (void)handle.emit("bootstrap-progress", progress.to_json());
}

}  // namespace brontal::openclaw
