#pragma once
// What a worker node says to the local gateway: the worker's description as the gateway sees
// it, the signed "connect" request of the node role and the requests it sends afterwards.
// Every object is written with its keys in ascending order.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.hpp"
#include "common/result.hpp"
#include "device_identity/device_identity.hpp"

namespace brontal::worker_bridge {

inline constexpr const char* kNodeClientId = "node-host";
inline constexpr const char* kNodeRole = "node";

// The worker's own words, read leniently: a text member that is not a string or is blank counts
// as absent; `caps` and `commands` go through untouched.
struct WorkerDescription {
  std::string display_name;
  std::string platform;  // mapped to the gateway's three words
  std::string device_family;
  std::string version;
  std::string instance_id;
  std::optional<std::string> model_identifier;
  json caps;
  json commands;

  static WorkerDescription read(const json& worker);
};

// "darwin" for none, "macos" and "darwin"; "win32" for "win32" and "windows"; "linux" for the rest.
// Compared exactly, after trimming.
std::string map_platform(std::string_view trimmed);

// The display name a connection is logged with.
std::string worker_display_name(const json& worker);

struct NodeConnectFrame {
  std::string request_id;
  std::string text;
};

// The frame of one attempt: the identity is loaded (or created) anew from its file each time.
Result<NodeConnectFrame> build_node_connect_frame(const json& worker, const std::string& token,
                                                  const std::filesystem::path& identity_path,
                                                  std::string_view nonce);

// The same from its parts, for a caller that holds the identity already.
json node_connect_frame(const WorkerDescription& worker, const std::string& token,
                        const device_identity::DeviceIdentity& identity, std::string_view nonce,
                        std::uint64_t signed_at_ms, const std::string& request_id);

// {id, method, params, type "req"} with a new id.
std::string node_request_text(std::string_view method, json params);

}  // namespace brontal::worker_bridge
