#include "openclaw/lifecycle.hpp"

#include <mutex>
#include <utility>

#include <spdlog/spdlog.h>

#include "common/timings.hpp"
#include "core/paths.hpp"

namespace brontal::openclaw {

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
  ops.stop = [](OpenClawManager& m) { return m.stop(); };
  ops.child_alive = [](const OpenClawManager& m) { return m.child_alive(); };
  ops.dispose = [](std::unique_ptr<OpenClawManager> m) { m.reset(); };  // dropping stops it
  ops.retire = [](std::unique_ptr<OpenClawManager> m) { m->retire(); };
  ops.poll_interval = timing(Timing::GatewayPollInterval);
  return ops;
}

Task<bool> wait_for_port_release(const GatewayOps& ops, int probes) {
  for (int i = 0; i < probes; ++i) {
    if (!co_await ops.is_running()) break;
    co_await sleep_for(ops.poll_interval);
  }
  co_return !co_await ops.is_running();
}

Task<void> on_blocking_pool(std::function<void(std::unique_ptr<OpenClawManager>)> job,
                            std::unique_ptr<OpenClawManager> manager) {
  if (!manager) co_return;
  auto shared = std::make_shared<std::unique_ptr<OpenClawManager>>(std::move(manager));
  // A named job, not a temporary: g++ 12 may destroy a temporary in a co_await twice.
  auto run = [shared, job = std::move(job)] { job(std::move(*shared)); };
  co_await run_blocking(std::move(run));
}

AsyncResult<void> wait_for_port(const GatewayOps& ops, ReadyWait wait) {
  if (wait.probes > 0) {
    for (int i = 0; i < wait.probes; ++i) {
      if (co_await ops.is_running()) co_return Result<void>{};
      co_await sleep_for(ops.poll_interval);
    }
    co_return fail(kReadyTimeoutText);
  }
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    if (std::chrono::steady_clock::now() - start >= wait.limit) co_return fail(kReadyTimeoutText);
    if (co_await ops.is_running()) {
      spdlog::info("[OpenClaw] Ready");
      co_return Result<void>{};
    }
    co_await sleep_for(ops.poll_interval);
  }
}

AsyncResult<PrepareResult> prepare_openclaw_start(OpenClawState& state, const GatewayOps& ops,
                                                  std::string_view log_tag) {
  OpenClawManager* held = nullptr;
  {
    std::lock_guard lk(state.mutex);
    held = state.manager.get();
  }
  if (!co_await ops.is_running()) co_return PrepareResult{PrepareOutcome::StartNew, held};
  if (held) co_return PrepareResult{PrepareOutcome::ReuseHeld, nullptr};

  spdlog::warn("{} Found running gateway without in-memory manager, trying pidfile cleanup", log_tag);
  auto stop_pidfile = ops.stop_managed_process_from_pidfile;
  auto stopped = co_await run_blocking(std::move(stop_pidfile));
  if (!stopped) {
    spdlog::warn("{} pidfile cleanup failed: {}", log_tag, stopped.error());
    if (co_await ops.is_running()) co_return fail(kPortOccupiedText);
  } else if (*stopped) {
    if (!co_await wait_for_port_release(ops)) co_return fail(kPortOccupiedText);
  } else {
    spdlog::info("{} No managed pidfile process found for cleanup", log_tag);
    if (co_await ops.is_running()) co_return fail(kPortOccupiedText);
  }
  co_return PrepareResult{PrepareOutcome::StartNew, nullptr};
}

namespace {

using Launched = std::expected<LaunchOutcome, LaunchError>;

// A restart's way clear: whatever the slot holds is stopped and dropped under the slot's lock,
// else the recorded gateway is stopped; then the port has to fall silent.
AsyncResult<PrepareResult> stop_running_gateway(OpenClawState& state, const GatewayOps& ops, const LaunchPlan& plan,
                                                const LaunchHooks& hooks) {
  auto stop_all = [&state, &ops, &hooks] {
    std::lock_guard lk(state.mutex);
    std::unique_ptr<OpenClawManager> old = std::move(state.manager);
    if (hooks.stopping) hooks.stopping(old != nullptr);
    if (old) {
      if (auto s = ops.stop(*old); !s && hooks.stop_failed) hooks.stop_failed(s.error());
      ops.dispose(std::move(old));
    } else {
      (void)ops.stop_managed_process_from_pidfile();
    }
  };
  co_await run_blocking(std::move(stop_all));
  // Whatever still answers is not ours to stop: a new gateway could not take the port, and the
  // readiness wait would take the old one for the new.
  if (!co_await wait_for_port_release(ops, plan.release_probes)) co_return fail(kPortOccupiedText);
  co_return PrepareResult{};
}

// The slot takes the new manager; the one it held before is retired.
Task<void> install(OpenClawState& state, const GatewayOps& ops, std::unique_ptr<OpenClawManager> manager,
                   const LaunchHooks& hooks) {
  std::unique_ptr<OpenClawManager> replaced;
  {
    std::lock_guard lk(state.mutex);
    replaced = std::exchange(state.manager, std::move(manager));
  }
  if (hooks.installed) hooks.installed();
  co_await on_blocking_pool(ops.retire, std::move(replaced));
}

}  // namespace

Task<Launched> launch_gateway(OpenClawState& state, const GatewayOps& ops, LaunchPlan plan, LaunchHooks hooks) {
  auto failed = [&hooks](LaunchStep step, std::string text) {
    LaunchError e{step, std::move(text)};
    if (hooks.failed) hooks.failed(e);
    return std::unexpected(std::move(e));
  };

  // Not a conditional expression: g++ 12 mishandles a co_await in one.
  Result<PrepareResult> prepared;
  if (plan.restart) prepared = co_await stop_running_gateway(state, ops, plan, hooks);
  else prepared = co_await prepare_openclaw_start(state, ops, plan.log_tag);
  if (!prepared) co_return failed(LaunchStep::Prepare, prepared.error());
  if (prepared->outcome == PrepareOutcome::ReuseHeld) {
    if (hooks.reused) hooks.reused();
    if (plan.wait_when_reused) {
      if (hooks.waiting) hooks.waiting();
      if (auto ready = co_await wait_for_port(ops, plan.ready); !ready)
        co_return failed(LaunchStep::Ready, ready.error());
    }
    co_return LaunchOutcome::Reused;
  }
  if (hooks.may_start) {
    if (auto ok = hooks.may_start(); !ok) co_return failed(LaunchStep::Check, ok.error());
  }

  // A held manager whose gateway died must be stopped before the new gateway exists: its stop
  // removes the pidfile and escalates by command line, which would reach the new gateway.
  if (prepared->stale) {
    std::unique_ptr<OpenClawManager> stale;
    {
      std::lock_guard lk(state.mutex);
      if (state.manager.get() == prepared->stale) stale = std::move(state.manager);
    }
    co_await on_blocking_pool(ops.dispose, std::move(stale));
  }

  auto manager = ops.make_manager(core::product_data_dir());
  if (hooks.starting) hooks.starting();
  if (auto started = co_await ops.start(*manager, plan.callback_port); !started) {
    auto e = failed(LaunchStep::Start, started.error());
    co_await on_blocking_pool(ops.dispose, std::move(manager));
    co_return e;
  }
  if (plan.install_before_ready) co_await install(state, ops, std::move(manager), hooks);

  if (hooks.waiting) hooks.waiting();
  auto ready = co_await wait_for_port(ops, plan.ready);
  if (!ready || (plan.must_stay_alive && manager && !ops.child_alive(*manager))) {
    auto e = ready ? failed(LaunchStep::Start, kExitedAfterStartText) : failed(LaunchStep::Ready, ready.error());
    // An installed manager stays: its gateway may still come up.
    co_await on_blocking_pool(ops.dispose, std::move(manager));
    co_return e;
  }
  if (manager) {
    if (hooks.before_install) co_await hooks.before_install(*manager);
    co_await install(state, ops, std::move(manager), hooks);
  }
  co_return LaunchOutcome::Started;
}

}  // namespace brontal::openclaw
