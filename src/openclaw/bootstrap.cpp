#include "openclaw/bootstrap.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "logger/logger.hpp"

namespace brontal::openclaw {

AsyncMutex& bootstrap_lock() {
  static AsyncMutex* lock = new AsyncMutex();  // never destroyed: tasks may still wait at exit
  return *lock;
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

AsyncResult<void> bootstrap_openclaw(BootstrapEnv env, OpenClawState& state) {
  using Status = OpenClawStartupStatus;
  auto guard = co_await bootstrap_lock().lock();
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
  if (auto written = co_await ops.write_user_config_with_model(std::move(model)); !written)
    co_return failed("write-config", fmt::format("写入 OpenClaw 配置失败: {}", written.error()));
  progress("write-config", "OpenClaw 配置已就绪", "done");

  // start-process and wait-ready: the manager is held as soon as its gateway started, and stays
  // when the port never answers.
  progress("start-process", "启动 OpenClaw 进程", "running");
  LaunchPlan plan;
  plan.log_tag = "[prepare_openclaw_start]";
  plan.install_before_ready = true;
  plan.wait_when_reused = true;
  plan.ready = ReadyWait::probe_count(kWaitReadyProbes);
  LaunchHooks hooks;
  hooks.reused = [&] { progress("start-process", "OpenClaw 已在运行", "done"); };
  hooks.installed = [&] { progress("start-process", "OpenClaw 进程已启动", "done"); };
  hooks.waiting = [&] { progress("wait-ready", "等待 OpenClaw 网关就绪", "running"); };
  auto launched = co_await launch_gateway(state, ops, std::move(plan), std::move(hooks));
  if (!launched) {
    switch (launched.error().step) {
      case LaunchStep::Prepare:
        co_return failed("start-process", fmt::format("启动前检查失败: {}", launched.error().text));
      case LaunchStep::Ready: co_return failed("wait-ready", "OpenClaw 网关启动超时");
      case LaunchStep::Check:
      case LaunchStep::Start:
        co_return failed("start-process", fmt::format("启动 OpenClaw 失败: {}", launched.error().text));
    }
  }
  progress("wait-ready", "OpenClaw 网关已就绪", "done");

  progress("repair-auth", "修复 OpenClaw 内部权限链路", "running");
  if (auto repaired = co_await env.ensure_backend_gateway_write_access(); !repaired)
    spdlog::warn("[OpenClaw] Backend gateway scope bootstrap failed: {}", repaired.error());
  progress("repair-auth", "OpenClaw 内部权限链路已校验", "done");

  progress("connect-ws", "连接 OpenClaw 网关", "running");
  if (auto connected = co_await env.ensure_initialized(); !connected)
    co_return failed("connect-ws", fmt::format("连接 OpenClaw 网关失败: {}", connected.error()));
  progress("connect-ws", "OpenClaw 网关连接成功", "done");
  if (auto synced = co_await env.sync_main_session_model(get_model_provider_key(), get_model_id()); !synced)
    spdlog::error("[ModelConfig] Failed to sync main session after init_client: {}", synced.error());

  env.set_status(Status::ready());
  progress("ready", "启动完成", "done");
  guard.release();
  co_return Result<void>{};
}

ordered_json BootstrapProgress::to_json() const { return record::to_json(*this); }

void emit_bootstrap_progress(const core::AppHandle& handle, std::string step, std::string message,
                             std::string status) {
  BootstrapProgress progress{std::move(step), std::move(message), std::move(status)};
  (void)handle.emit("bootstrap-progress", progress.to_json());
}

}  // namespace brontal::openclaw
