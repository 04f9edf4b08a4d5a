#pragma once
// The backend's worker messages read as plain values: device ids, payloads, what each message
// asks of the registry, and the two messages the registry writes.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.hpp"

namespace brontal::worker_bridge {

// A device id: a non-negative integral JSON number, or a whole decimal text with an optional
// single leading "+", at most 2^64 - 1. Anything else (nullptr included) is no id.
std::optional<std::uint64_t> parse_u64(const json* value);

// The message's `payload` when it is an object.
const json* read_payload_object(const json& message);

// The "node.invoke.result" params that answer a request the worker cannot take.
json build_worker_unavailable_invoke_result(const json& request, std::string_view code, std::string_view message);

// The "worker_node_invoke" message that carries a gateway request to a worker.
json build_worker_invoke_message(std::uint64_t target_device_id, const json& payload);

inline constexpr std::string_view kGatewayDisconnectedCode = "GO_GATEWAY_DISCONNECTED";
inline constexpr std::string_view kGatewayDisconnectedMessage = "bridge is not connected to go gateway";
inline constexpr std::string_view kWorkerOfflineCode = "WORKER_OFFLINE";
inline constexpr std::string_view kWorkerOfflineMessage = "worker node is offline or stale";

// What one backend message asks of the registry. Only `Hello` may create a session.
struct BridgeAction {
  enum class Kind { None, Suspend, Hello, NodeEvent, InvokeResult };
  Kind kind = Kind::None;
  std::uint64_t device_id = 0;
  std::string reason;  // Suspend
  json value;          // Hello: the worker description; NodeEvent, InvokeResult: the payload
};

BridgeAction read_backend_message(const json& message);

}  // namespace brontal::worker_bridge
