#pragma once
// One remote worker's node connection to the local gateway. While its worker keeps saying hello
// over the backend link, the session holds a node-role WebSocket to the gateway with a device
// identity of its own, passes the gateway's invocation requests up to the registry and carries the
// worker's events and results down as requests. All of its state lives on one strand.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/json.hpp"
#include "common/runtime.hpp"
#include "common/timings.hpp"

namespace brontal::worker_bridge {

class WorkerNodeBridge;

// What a session needs of its registry: the relay of one "node.invoke.request" payload (an
// object) to the worker. The session's read loop awaits it before reading the next frame.
class InvokeForwarder {
 public:
  virtual ~InvokeForwarder() = default;
  virtual Task<void> forward_invoke_request(std::shared_ptr<WorkerNodeBridge> session, json payload) = 0;
};

struct NodeBridgeOptions {
  // Unix milliseconds (0 before 1970); the hello times and `is_stale` read it.
  std::function<std::uint64_t()> clock;  // empty: the wall clock
  // Where "worker-node-bridge" goes; empty: the product data directory.
  std::filesystem::path data_dir;
  // The waits of one attempt and the writer's pings; tests shorten them.
  std::chrono::milliseconds challenge_timeout = timing(Timing::NodeChallengeWait);
  std::chrono::milliseconds response_timeout = timing(Timing::NodeResponseWait);
  std::chrono::milliseconds ping_interval = timing(Timing::NodePingInterval);
};

class WorkerNodeBridge : public std::enable_shared_from_this<WorkerNodeBridge> {
 public:
  // Builds the identity path but creates neither folder nor file; nothing connects until the
  // first hello. The strand is made from `ex`.
  static std::shared_ptr<WorkerNodeBridge> create(const asio::any_io_executor& ex, std::uint64_t device_id,
                                                  std::string local_gateway_url, std::string local_gateway_token,
                                                  std::weak_ptr<InvokeForwarder> manager,
                                                  NodeBridgeOptions options = {});
  ~WorkerNodeBridge();
  WorkerNodeBridge(const WorkerNodeBridge&) = delete;
  WorkerNodeBridge& operator=(const WorkerNodeBridge&) = delete;

  // Records the hello, clears the suspension and starts the loop on the first one; a changed
  // description closes a live connection so the next one announces it.
  Task<void> on_hello(json worker);
  // Forgets the hello time, closes a live connection (or the one a handshake under way opens)
  // and keeps the session idle until the next hello. Logged when the session was not suspended.
  Task<void> suspend(std::string reason);
  // A suspension for good (sign-out): no later hello resumes the session, and its loop ends.
  Task<void> retire(std::string reason);
  // No hello, or the last one more than 45 s ago.
  Task<bool> is_stale();
  // True when the request frame was queued on the current connection; answers are not awaited.
  Task<bool> send_request(std::string method, json params);
  Task<bool> send_node_event(json payload);

  std::uint64_t device_id() const { return device_id_; }
  const std::filesystem::path& identity_path() const { return identity_path_; }

 private:
  struct Impl;
  WorkerNodeBridge(const asio::any_io_executor& ex, std::uint64_t device_id, std::string url, std::string token,
                   std::weak_ptr<InvokeForwarder> manager, NodeBridgeOptions options);

  const std::uint64_t device_id_;
  const std::filesystem::path identity_path_;
  std::unique_ptr<Impl> impl_;
};

// "worker-node-bridge/openclaw-device-{id}.json" under `data_dir`.
std::filesystem::path worker_identity_path(const std::filesystem::path& data_dir, std::uint64_t device_id);

}  // namespace brontal::worker_bridge
