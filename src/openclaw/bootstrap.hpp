#pragma once
// The seven-step start-up of the local gateway, followed by the page through
// "bootstrap-progress" events, and its pre-start check.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "common/async_sync.hpp"
#include "common/runtime.hpp"
#include "core/app_handle.hpp"
#include "openclaw/manager.hpp"
#include "openclaw/model_settings.hpp"
#include "openclaw/startup_status.hpp"

namespace brontal::openclaw {

inline constexpr std::uint16_t kBootstrapCallbackPort = 30889;
inline constexpr int kPortWaitProbes = 20;
inline constexpr int kWaitReadyProbes = 300;
inline constexpr const char* kPortOccupiedText =
    "18889 端口已被其他进程占用，当前不会自动关闭未知进程，请先手动关闭后再启动";

struct BootstrapProgress {
  std::string step;
  std::string message;
  std::string status;  // "running", "done", "failed"
  ordered_json to_json() const;
};

// Emits "bootstrap-progress" to the page; an emission error is dropped.
void emit_bootstrap_progress(const core::AppHandle& handle, std::string step, std::string message,
                             std::string status);

// BOOTSTRAP_LOCK: one start-up at a time, held across every wait of the run.
AsyncMutex& bootstrap_lock();

// The process manager as the start-up uses it; tests put doubles in its place.
struct GatewayOps {
  std::function<bool()> is_installed;
  std::function<Task<bool>()> is_running;
  std::function<Result<bool>()> stop_managed_process_from_pidfile;  // blocking
  std::function<AsyncResult<void>(UserModelConfig)> write_user_config_with_model;
  std::function<std::unique_ptr<OpenClawManager>(std::filesystem::path)> make_manager;
  std::function<AsyncResult<void>(OpenClawManager&, std::uint16_t)> start;
  std::function<void(std::unique_ptr<OpenClawManager>)> dispose;  // stops and drops; blocking
  std::function<void(std::unique_ptr<OpenClawManager>)> retire;   // a replaced one; blocking
  std::chrono::milliseconds poll_interval{100};
};
GatewayOps real_gateway_ops();

// Everything the start-up reaches outside the process manager.
struct BootstrapEnv {
  core::AppHandle handle;
  std::function<void(OpenClawStartupStatus)> set_status;
  std::function<std::string(const std::string&)> log_path_text;  // appends the log location
  std::function<AsyncResult<void>()> ensure_backend_gateway_write_access;
  std::function<AsyncResult<void>()> ensure_initialized;
  std::function<AsyncResult<void>(std::string provider_key, std::string model_id)> sync_main_session_model;
  GatewayOps ops = real_gateway_ops();
};

enum class PrepareOutcome { StartNew, ReuseHeld };
struct PrepareResult {
  PrepareOutcome outcome = PrepareOutcome::StartNew;
  // With StartNew: the manager held while its port was silent (its gateway died), which has to
  // go before a new gateway starts.
  OpenClawManager* stale = nullptr;
};

// The pre-start check: reuse the held manager, start a new gateway, or refuse.
AsyncResult<PrepareResult> prepare_openclaw_start(OpenClawState& state, const GatewayOps& ops);

// The start-up status of the handle's `OpenClawStartupState`, the log location of the
// application log and the handle for the events; the client, the scope repair and the model
// sync are left for the caller to fill in.
BootstrapEnv bootstrap_env_for(const core::AppHandle& handle);

// The whole start-up; the error is the failing step's text with the log location.
AsyncResult<void> bootstrap_openclaw(BootstrapEnv env, OpenClawState& state);

}  // namespace brontal::openclaw
