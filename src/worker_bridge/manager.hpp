#pragma once
// The registry of worker node sessions for one backend link: it reads the backend's worker
// messages, relays the local gateway's invocation requests to the workers, suspends sessions
// that go quiet and all of them when the link drops. All of its state lives on one strand; the
// calls hop onto it, so they may come from any task.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"
#include "common/runtime.hpp"
#include "common/strand_wait.hpp"
#include "websocket/link.hpp"
#include "websocket/messages.hpp"
#include "worker_bridge/backend_messages.hpp"
#include "worker_bridge/node_bridge.hpp"

namespace brontal::worker_bridge {

// A backend cannot make the app hold more node connections to the gateway (and identity files
// in use) than this: it counts the sessions that are open, not the suspended ones.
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
  void set_gateway_connected() override;
  Task<void> mark_gateway_disconnected(std::string reason) override;
  Task<void> handle_gateway_message(const json& message) override;
  // Sign-out: every session is suspended for good and no hello is taken from now on.
  Task<void> shut_down(std::string reason) override;

  // A session's read loop, for each invocation request of the local gateway.
  Task<void> forward_invoke_request(std::shared_ptr<WorkerNodeBridge> session, json payload) override;

  // The session of that id, created when missing; it counts as open from here (a hello follows).
  // None past the cap of open sessions or after shut-down.
  Task<std::shared_ptr<WorkerNodeBridge>> get_or_create_session(std::uint64_t device_id);

  Task<bool> gateway_connected();

 private:
  using Self = std::shared_ptr<WorkerBridgeManager>;
  struct Entry {
    std::shared_ptr<WorkerNodeBridge> session;
    bool open = false;  // said hello since its last suspension
  };

  WorkerBridgeManager(std::string token, websocket::OutboundSender outbound_tx, NodeBridgeOptions session_options);
  void spawn_housekeeping();

  // These run on the strand.
  static Task<void> housekeeping(Self self);
  static Task<std::shared_ptr<WorkerNodeBridge>> open_here(Self self, std::uint64_t device_id);
  static Task<bool> connected_here(Self self);
  static Task<void> dispatch_here(Self self, BridgeAction action);
  static Task<void> forward_here(Self self, std::shared_ptr<WorkerNodeBridge> session, json payload);
  static Task<void> suspend_all_here(Self self, std::string reason, bool for_good);
  std::shared_ptr<WorkerNodeBridge> open_session(std::uint64_t device_id);
  std::shared_ptr<WorkerNodeBridge> find_session(std::uint64_t device_id, bool closing);
  std::vector<std::shared_ptr<WorkerNodeBridge>> session_list() const;
  static Task<void> answer_unavailable(WorkerNodeBridge& session, const json& request, std::string_view code,
                                       std::string_view message);

  const std::string local_gateway_url_;  // the hosted gateway, always on this machine
  const std::string local_gateway_token_;
  const websocket::OutboundSender outbound_tx_;
  const NodeBridgeOptions session_options_;
  const Strand strand_;

  // Strand only.
  std::unordered_map<std::uint64_t, Entry> sessions_;
  bool gateway_connected_ = false;
  bool shut_down_ = false;
};

}  // namespace brontal::worker_bridge
