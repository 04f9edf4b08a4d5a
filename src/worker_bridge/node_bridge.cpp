#include "worker_bridge/node_bridge.hpp"

#include "core/paths.hpp"

namespace brontal::worker_bridge {

struct WorkerNodeBridge::Impl {};

std::filesystem::path worker_identity_path(const std::filesystem::path& data_dir, std::uint64_t device_id) {
  return data_dir / "worker-node-bridge" / ("openclaw-device-" + std::to_string(device_id) + ".json");
}

std::shared_ptr<WorkerNodeBridge> WorkerNodeBridge::create(const asio::any_io_executor& ex, std::uint64_t device_id,
                                                           std::string local_gateway_url,
                                                           std::string local_gateway_token,
                                                           std::weak_ptr<InvokeForwarder> manager,
                                                           NodeBridgeOptions options) {
  return std::shared_ptr<WorkerNodeBridge>(new WorkerNodeBridge(ex, device_id, std::move(local_gateway_url),
                                                                std::move(local_gateway_token), std::move(manager),
                                                                std::move(options)));
}

WorkerNodeBridge::WorkerNodeBridge(const asio::any_io_executor&, std::uint64_t device_id, std::string, std::string,
                                   std::weak_ptr<InvokeForwarder>, NodeBridgeOptions options)
    : device_id_(device_id),
      identity_path_(worker_identity_path(options.data_dir.empty() ? core::product_data_dir() : options.data_dir,
                                          device_id)),
      impl_(std::make_unique<Impl>()) {}

WorkerNodeBridge::~WorkerNodeBridge() = default;

Task<void> WorkerNodeBridge::on_hello(json) { co_return; }
Task<void> WorkerNodeBridge::suspend(std::string) { co_return; }
Task<bool> WorkerNodeBridge::is_stale() { co_return true; }
Task<bool> WorkerNodeBridge::send_request(std::string, json) { co_return false; }
Task<bool> WorkerNodeBridge::send_node_event(json payload) {
  co_return co_await send_request("node.event", std::move(payload));
}

}  // namespace brontal::worker_bridge
