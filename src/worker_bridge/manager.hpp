#pragma once
// The registry of worker node sessions for one backend link: it reads the backend's worker
// messages, relays the local gateway's invocation requests to the workers, suspends sessions
// that go quiet and all of them when the link drops.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/async_sync.hpp"
#include "common/json.hpp"
#include "common/result.hpp"
#include "common/runtime.hpp"
#include "websocket/link.hpp"
#include "websocket/messages.hpp"
#include "worker_bridge/node_bridge.hpp"

namespace brontal::worker_bridge {

// A backend cannot make the app open more identity files and gateway connections than this.
inline constexpr std::size_t kMaxWorkerSessions = 64;

class WorkerBridgeManager final : public websocket::WorkerBridgeHooks,
                                  public InvokeForwarder,
                                  public std::enable_shared_from_this<WorkerBridgeManager> {
 public:
  // Reads the local gateway's token from ".openclaw.json" and starts the housekeeping.
  static Result<std::shared_ptr<WorkerBridgeManager>> create(websocket::OutboundSender outbound_tx);
  static Result<std::shared_ptr<WorkerBridgeManager>> create_from_config(const std::filesystem::path& config,
                                                                         websocket::OutboundSender outbound_tx,
                                                                         NodeBridgeOptions session_options = {});

  // The backend link's calls.
  void set_gateway_connected() override {
    if (!shut_down_.load()) gateway_connected_.store(true);
  }
  Task<void> mark_gateway_disconnected(std::string reason) override;
  Task<void> handle_gateway_message(json message) override;
  // Sign-out: every session is suspended for good and no hello is taken from now on.
  Task<void> shut_down(std::string reason) override;

  // A session's read loop, for each invocation request of the local gateway.
  Task<void> forward_invoke_request(std::shared_ptr<WorkerNodeBridge> session, json payload) override;

  // The session of that id, created when missing; none past the cap or after shut-down.
  Task<std::shared_ptr<WorkerNodeBridge>> get_or_create_session(std::uint64_t device_id);

  bool gateway_connected() const { return gateway_connected_.load(); }

 private:
  WorkerBridgeManager(std::string token, websocket::OutboundSender outbound_tx, NodeBridgeOptions session_options);
  void spawn_housekeeping();
  Task<void> housekeeping_pass();
  Task<std::shared_ptr<WorkerNodeBridge>> find_session(std::uint64_t device_id);
  Task<std::vector<std::shared_ptr<WorkerNodeBridge>>> session_list();
  Task<void> answer_unavailable(WorkerNodeBridge& session, const json& request, std::string_view code,
                                std::string_view message);

  const std::string local_gateway_url_;  // the hosted gateway, always on this machine
  const std::string local_gateway_token_;
  websocket::OutboundSender outbound_tx_;
  const NodeBridgeOptions session_options_;
  AsyncMutex sessions_m_;
  std::unordered_map<std::uint64_t, std::shared_ptr<WorkerNodeBridge>> sessions_;
  std::atomic<bool> gateway_connected_{false};
  // Taken by each dispatch and by shut-down, so no hello slips in between shut-down's checks.
  AsyncMutex dispatch_m_;
  std::atomic<bool> shut_down_{false};
};

}  // namespace brontal::worker_bridge
