#pragma once
// The seven-step start-up of the local gateway, followed by the page through
// "bootstrap-progress" events.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "common/async_sync.hpp"
#include "common/record.hpp"
#include "common/runtime.hpp"
#include "core/app_handle.hpp"
#include "openclaw/lifecycle.hpp"
#include "openclaw/manager.hpp"
#include "openclaw/model_settings.hpp"
#include "openclaw/startup_status.hpp"

namespace brontal::openclaw {

inline constexpr int kWaitReadyProbes = 300;

struct BootstrapProgress {
  std::string step;
  std::string message;
  std::string status;  // "running", "done", "failed"
  static constexpr auto fields =
      record::table("BootstrapProgress", record::field("step", &BootstrapProgress::step),
                    record::field("message", &BootstrapProgress::message),
                    record::field("status", &BootstrapProgress::status));
  ordered_json to_json() const;
};

// Emits "bootstrap-progress" to the page; an emission error is dropped.
void emit_bootstrap_progress(const core::AppHandle& handle, std::string step, std::string message,
                             std::string status);

// BOOTSTRAP_LOCK: one start-up at a time, held across every wait of the run.
AsyncMutex& bootstrap_lock();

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

// The start-up status of the handle's `OpenClawStartupState`, the log location of the
// application log and the handle for the events; the client, the scope repair and the model
// sync are left for the caller to fill in.
BootstrapEnv bootstrap_env_for(const core::AppHandle& handle);

// The whole start-up; the error is the failing step's text with the log location.
AsyncResult<void> bootstrap_openclaw(BootstrapEnv env, OpenClawState& state);

}  // namespace brontal::openclaw
