#include "weixin/restart.hpp"

#include <string>

#include <spdlog/spdlog.h>

#include "common/timings.hpp"
#include "openclaw/bootstrap.hpp"
#include "openclaw/lifecycle.hpp"

namespace brontal::weixin {

namespace {

std::string restart_failed(const std::string& why) { return "配置已保存，但重启 OpenClaw 失败: " + why; }

}  // namespace

AsyncResult<void> restart_gateway(openclaw::OpenClawState& state) {
  using openclaw::LaunchStep;
  // Two starts at once would fight over the port and the pidfile.
  auto guard = co_await openclaw::bootstrap_lock().lock();

  const openclaw::GatewayOps ops = openclaw::real_gateway_ops();
  openclaw::LaunchPlan plan;
  plan.restart = true;
  plan.release_probes = kPortCloseRounds;
  plan.ready = openclaw::ReadyWait::within(timing(Timing::WeixinReadyLimit));
  plan.must_stay_alive = true;
  openclaw::LaunchHooks hooks;
  hooks.stopping = [](bool held) {
    if (held) spdlog::info("[Weixin] 停止现有 OpenClaw 进程...");
    else spdlog::info("[Weixin] 尝试通过 pidfile 停止 OpenClaw...");
  };
  hooks.stop_failed = [](const std::string& e) { spdlog::warn("[Weixin] 停止 OpenClaw 失败: {}", e); };
  hooks.starting = [] { spdlog::info("[Weixin] 启动 OpenClaw..."); };
  hooks.waiting = [] { spdlog::info("[Weixin] 等待 OpenClaw 就绪..."); };
  hooks.failed = [](const openclaw::LaunchError& e) {
    if (e.step == LaunchStep::Ready) spdlog::error("[Weixin] OpenClaw 启动超时: {}", e.text);
    else spdlog::error("[Weixin] 启动 OpenClaw 失败: {}", e.text);
  };
  auto launched = co_await openclaw::launch_gateway(state, ops, std::move(plan), std::move(hooks));
  if (!launched) {
    if (launched.error().step == LaunchStep::Ready)
      co_return fail("配置已保存，但 OpenClaw 启动超时: " + launched.error().text);
    co_return fail(restart_failed(launched.error().text));
  }
  spdlog::info("[Weixin] OpenClaw 重启完成，微信配置已生效");
  co_return Result<void>{};
}

}  // namespace brontal::weixin
