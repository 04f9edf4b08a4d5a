#include "worker_bridge/node_frames.hpp"

#include "common/clock.hpp"
#include "common/strings.hpp"
#include "common/uuid.hpp"
#include "openclaw/gateway_protocol.hpp"

namespace brontal::worker_bridge {

namespace di = device_identity;

namespace {

// The worker's own words: a member that is not a string or is blank counts as absent.
std::optional<std::string> text_member(const json& worker, std::string_view key) {
  auto text = string_member(worker, key);
  if (!text) return std::nullopt;
  std::string t = trim(*text);
  if (t.empty()) return std::nullopt;
  return t;
}

// The type is not checked: a member that is found but is not a list still reaches the connect
// frame as it came.
json as_given_or_empty_list(const json& worker, std::string_view key) {
  const json* v = find_member(worker, key);
  return v ? *v : json::array();
}

}  // namespace

// Case matters: "Windows" matches no branch and becomes "linux".
std::string map_platform(std::string_view trimmed) {
  if (trimmed.empty() || trimmed == "macos" || trimmed == "darwin") return "darwin";
  if (trimmed == "win32" || trimmed == "windows") return "win32";
  return "linux";
}

std::string worker_display_name(const json& worker) {
  return text_member(worker, "displayName").value_or("Remote Worker");
}

WorkerDescription WorkerDescription::read(const json& worker) {
  WorkerDescription d;
  d.display_name = worker_display_name(worker);
  d.platform = map_platform(text_member(worker, "platform").value_or(""));
  d.device_family = text_member(worker, "deviceFamily").value_or("worker-node");
  d.version = text_member(worker, "version").value_or("kavri-worker-bridge/0.1.0");
  // Falls back on the display name settled above, so `display_name` must be read first; a worker
  // that sends neither gets "Remote Worker" for both.
  d.instance_id = text_member(worker, "instanceId").value_or(d.display_name);
  d.model_identifier = text_member(worker, "modelIdentifier");
  d.caps = as_given_or_empty_list(worker, "caps");
  d.commands = as_given_or_empty_list(worker, "commands");
  return d;
}

json node_connect_frame(const WorkerDescription& worker, const std::string& token,
                        const di::DeviceIdentity& identity, std::string_view nonce, std::uint64_t signed_at_ms,
                        const std::string& request_id) {
  // A signature covers exact bytes, so the token, nonce, time, platform and family signed here
  // must be the same values the frame carries below. Changing one in only one place breaks
  // verification.
  std::string payload =
      di::build_device_auth_payload_v3(identity.device_id, kNodeClientId, kNodeRole, kNodeRole, {}, signed_at_ms,
                                       token, nonce, worker.platform, worker.device_family);
  json client = {{"id", kNodeClientId},
                 {"displayName", worker.display_name},
                 {"version", worker.version},
                 {"platform", worker.platform},
                 {"deviceFamily", worker.device_family},
                 {"mode", kNodeRole},
                 {"instanceId", worker.instance_id}};
  // Left out altogether when absent, rather than sent as null.
  if (worker.model_identifier) client["modelIdentifier"] = *worker.model_identifier;
  json params = {{"minProtocol", 3},
                 {"maxProtocol", 3},
                 {"client", std::move(client)},
                 {"caps", worker.caps},
                 {"commands", worker.commands},
                 {"role", kNodeRole},
                 {"scopes", json::array()},
                 {"auth", {{"token", token}}},
                 {"device",
                  {{"id", identity.device_id},
                   {"publicKey", identity.public_key},
                   {"signature", di::sign_device_payload(identity, payload)},
                   {"signedAt", signed_at_ms},
                   {"nonce", std::string(nonce)}}}};
  return {{"type", "req"}, {"id", request_id}, {"method", openclaw::gateway::kMethodConnect}, {"params", std::move(params)}};
}

Result<NodeConnectFrame> build_node_connect_frame(const json& worker, const std::string& token,
                                                  const std::filesystem::path& identity_path,
                                                  std::string_view nonce) {
  auto identity = di::load_or_create_device_identity_from_path(identity_path);
  if (!identity) return fail(identity.error());
  NodeConnectFrame out;
  // Handed back beside the text because `NodeHandshake::response_message` needs it to recognise
  // the answer.
  out.request_id = uuid_v4();
  // The signing time is the wall clock, not `NodeBridgeOptions::clock`, so a test's clock does not
  // move it.
  out.text = to_compact_text(
      node_connect_frame(WorkerDescription::read(worker), token, *identity, nonce, wall_clock_ms(), out.request_id));
  return out;
}

// The new id is not returned, so a caller cannot match an answer to its request.
std::string node_request_text(std::string_view method, json params) {
  json frame = {{"id", uuid_v4()}, {"method", std::string(method)}, {"params", std::move(params)}, {"type", "req"}};
  return to_compact_text(frame);
}

}  // namespace brontal::worker_bridge
