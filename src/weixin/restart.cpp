/*
 * Replaces the running gateway with a fresh one so that it reads the saved configuration. The
 * whole sequence runs under the bootstrap lock: stop the old process, wait for the port to fall
 * silent, start a new manager, wait until it is ready, then put it in the shared slot. A manager
 * that fails on the way is disposed of and never reaches the slot.
 */
#include "weixin/restart.hpp"

#include <cstdlib>
#include <memory>
#include <string>

#include <spdlog/spdlog.h>

#include "common/strings.hpp"
#include "core/paths.hpp"
#include "openclaw/bootstrap.hpp"
#include "openclaw/commands.hpp"

namespace brontal::weixin {

namespace {

constexpr std::uint16_t kCallbackPort = 30889;

std::string restart_failed(const std::string& why) { return "配置已保存，但重启 OpenClaw 失败: " + why; }

}  // namespace

RestartTimings restart_timings() {
  RestartTimings t;
#ifdef BRONTAL_AUTOMATION
  // An unset, unparsable or zero setting keeps the default limit.
  unsigned secs = 0;
  if (const char* v = std::getenv("BRONTAL_WEIXIN_READY_TIMEOUT_SECS"); v && parse_u32(v, secs) && secs > 0)
    t.ready_timeout_secs = secs;
#endif
  return t;
}

AsyncResult<void> restart_gateway(openclaw::OpenClawState& state, RestartTimings timings) {
  using openclaw::OpenClawManager;
  // Two starts at once would fight over the port and the pidfile.
  auto guard = co_await openclaw::bootstrap_lock().lock();

  auto stop_old = [&state] {
    // The lock is held through the stop, so other users of the slot wait until the old process has
    // been dealt with. The slot is left empty whether or not the stop succeeds.
    std::lock_guard lk(state.mutex);
    std::unique_ptr<OpenClawManager> old = std::move(state.manager);
    if (old) {
      spdlog::info("[Weixin] 停止现有 OpenClaw 进程...");
      if (auto s = old->stop(); !s) spdlog::warn("[Weixin] 停止 OpenClaw 失败: {}", s.error());
      old.reset();
    } else {
      spdlog::info("[Weixin] 尝试通过 pidfile 停止 OpenClaw...");
      (void)OpenClawManager::stop_managed_process_from_pidfile();
    }
  };
  co_await run_blocking(std::move(stop_old));

  bool closed = false;
  // With the defaults this is 30 pauses of 100 ms, about 3 seconds plus the probes. The last round
  // also ends in a pause, which is why the port is probed once more after the loop.
  for (int round = 0; round < timings.port_close_rounds; ++round) {
    if (!co_await OpenClawManager::is_running()) {
      closed = true;
      break;
    }
    co_await sleep_for(timings.poll_interval);
  }
  // Whatever still answers is not ours to stop: a new gateway could not take the port, and the
  // readiness wait would take the old one for the new.
  if (!closed && co_await OpenClawManager::is_running()) {
    spdlog::error("[Weixin] 启动 OpenClaw 失败: {}", openclaw::kPortOccupiedText);
    co_return fail(restart_failed(openclaw::kPortOccupiedText));
  }

  auto manager = std::make_unique<OpenClawManager>(core::product_data_dir());
  spdlog::info("[Weixin] 启动 OpenClaw...");
  if (auto s = co_await manager->start(kCallbackPort); !s) {
    spdlog::error("[Weixin] 启动 OpenClaw 失败: {}", s.error());
    co_await openclaw::dispose_manager(std::move(manager));
    co_return fail(restart_failed(s.error()));
  }
  spdlog::info("[Weixin] 等待 OpenClaw 就绪...");
  if (auto w = co_await OpenClawManager::wait_for_ready(timings.ready_timeout_secs); !w) {
    spdlog::error("[Weixin] OpenClaw 启动超时: {}", w.error());
    co_await openclaw::dispose_manager(std::move(manager));
    co_return fail("配置已保存，但 OpenClaw 启动超时: " + w.error());
  }
  // The readiness check is static and not tied to this manager, so an answer could come from
  // another process; the child itself must still be alive.
  if (!manager->child_alive()) {
    const std::string why = "OpenClaw process exited after start";
    spdlog::error("[Weixin] 启动 OpenClaw 失败: {}", why);
    co_await openclaw::dispose_manager(std::move(manager));
    co_return fail(restart_failed(why));
  }

  // The slot was emptied earlier, but its mutex has been free since, so another manager may have
  // been put there. It is swapped out under the lock and retired after the lock is released.
  std::unique_ptr<OpenClawManager> replaced;
  {
    std::lock_guard lk(state.mutex);
    replaced = std::move(state.manager);
    state.manager = std::move(manager);
  }
  if (replaced) {
    // Stopping it the ordinary way would remove the new gateway's pidfile.
    auto retire = [m = std::shared_ptr<OpenClawManager>(std::move(replaced))] { m->retire(); };
    co_await run_blocking(std::move(retire));
  }
  spdlog::info("[Weixin] OpenClaw 重启完成，微信配置已生效");
  co_return Result<void>{};
}

}  // namespace brontal::weixin
