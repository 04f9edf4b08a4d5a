#pragma once
// The one way a gateway is brought up and its manager installed in the shared slot: clear the
// way (reuse a held gateway, clean up a recorded one, or stop whatever runs), start a new
// manager, wait for its port, install it. The start-up, `start_openclaw` and the Weixin restart
// differ only in their plan and in what they log on the way.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "common/runtime.hpp"
#include "openclaw/gateway_protocol.hpp"
#include "openclaw/manager.hpp"
#include "openclaw/model_settings.hpp"

namespace brontal::openclaw {

// Probes of the port after a stop, before the deciding one.
inline constexpr int kPortWaitProbes = 20;
inline constexpr const char* kPortOccupiedText =
    "18889 端口已被其他进程占用，当前不会自动关闭未知进程，请先手动关闭后再启动";

// The process manager as the lifecycle uses it; tests put doubles in its place.
struct GatewayOps {
  std::function<bool()> is_installed;
  std::function<Task<bool>()> is_running;
  std::function<Result<bool>()> stop_managed_process_from_pidfile;  // blocking
  std::function<AsyncResult<void>(UserModelConfig)> write_user_config_with_model;
  std::function<std::unique_ptr<OpenClawManager>(std::filesystem::path)> make_manager;
  std::function<AsyncResult<void>(OpenClawManager&, std::uint16_t)> start;
  std::function<Result<void>(OpenClawManager&)> stop;               // blocking
  std::function<bool(const OpenClawManager&)> child_alive;
  std::function<void(std::unique_ptr<OpenClawManager>)> dispose;  // stops and drops; blocking
  std::function<void(std::unique_ptr<OpenClawManager>)> retire;   // a replaced one; blocking
  std::chrono::milliseconds poll_interval{100};
};
// The manager's own operations, polling at the timings table's interval.
GatewayOps real_gateway_ops();

// Up to `probes` probes while the port still answers, each answered one followed by a pause;
// then the deciding probe. True when the port is free.
Task<bool> wait_for_port_release(const GatewayOps& ops, int probes = kPortWaitProbes);

// Runs `job` (a stop, a drop, a retire) on the pool for blocking work: it may block for seconds.
Task<void> on_blocking_pool(std::function<void(std::unique_ptr<OpenClawManager>)> job,
                            std::unique_ptr<OpenClawManager> manager);

// How long the port is waited for: a number of probes, or a time limit (checked before each
// probe, the first one included) after which the wait fails with "Timeout waiting for OpenClaw
// to start". A wait within a limit logs "[OpenClaw] Ready" when the port answers.
struct ReadyWait {
  int probes = 0;
  std::chrono::milliseconds limit{0};
  static ReadyWait probe_count(int n) { return {n, {}}; }
  static ReadyWait within(std::chrono::milliseconds limit) { return {0, limit}; }
};
inline constexpr const char* kReadyTimeoutText = "Timeout waiting for OpenClaw to start";
AsyncResult<void> wait_for_port(const GatewayOps& ops, ReadyWait wait);

enum class PrepareOutcome { StartNew, ReuseHeld };
struct PrepareResult {
  PrepareOutcome outcome = PrepareOutcome::StartNew;
  // With StartNew: the manager held while its port was silent (its gateway died), which has to
  // go before a new gateway starts.
  OpenClawManager* stale = nullptr;
};

// The pre-start check: reuse the held manager, start a new gateway, or refuse when the port is
// held by a process the pidfile does not name. Its lines begin with `log_tag`.
AsyncResult<PrepareResult> prepare_openclaw_start(OpenClawState& state, const GatewayOps& ops,
                                                  std::string_view log_tag);

struct LaunchPlan {
  // A restart stops whatever runs (the held manager or the recorded gateway) and never reuses;
  // otherwise the pre-start check runs with `log_tag`.
  bool restart = false;
  std::string_view log_tag = "[OpenClaw]";
  int release_probes = kPortWaitProbes;
  std::uint16_t callback_port = gateway::kCallbackPort;
  // The start-up holds the manager as soon as its gateway started; the others once it answers.
  bool install_before_ready = false;
  // Whether a reused gateway's port is still waited for.
  bool wait_when_reused = false;
  ReadyWait ready = ReadyWait::within(std::chrono::seconds(30));
  // The new child must still run once its port answers (else another process answered).
  bool must_stay_alive = false;
};

enum class LaunchStep {
  Prepare,  // the way could not be cleared: the port stays held
  Check,    // `may_start` refused
  Start,    // the start failed, or the child was gone once the port answered
  Ready,    // the port did not answer in time
};
struct LaunchError {
  LaunchStep step;
  std::string text;
};
inline constexpr const char* kExitedAfterStartText = "OpenClaw process exited after start";

// Where a caller logs and reports; every hook may be left empty.
struct LaunchHooks {
  std::function<void(bool held)> stopping;              // a restart stops the held or the recorded gateway
  std::function<void(const std::string&)> stop_failed;  // the held manager's stop failed; it goes on
  std::function<void()> reused;                         // the held manager's gateway answers
  std::function<Result<void>()> may_start;              // before a start; an error ends the launch
  std::function<void()> starting;
  // Before a manager that failed is disposed of (or, installed, left running).
  std::function<void(const LaunchError&)> failed;
  std::function<void()> installed;
  std::function<void()> waiting;
  // Once the port answers, before a manager installed on readiness goes into the slot.
  std::function<Task<void>(OpenClawManager&)> before_install;
};

enum class LaunchOutcome { Started, Reused };

// The whole lifecycle of one start. A manager pushed out of the slot by the install (stored by a
// concurrent start meanwhile) is retired, never stopped the ordinary way, which would remove the
// new gateway's pidfile and could kill it by command line.
Task<std::expected<LaunchOutcome, LaunchError>> launch_gateway(OpenClawState& state, const GatewayOps& ops,
                                                               LaunchPlan plan, LaunchHooks hooks);

}  // namespace brontal::openclaw
