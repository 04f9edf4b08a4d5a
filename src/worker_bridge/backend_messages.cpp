/*
 * Translates loosely shaped backend JSON into a BridgeAction and builds two outgoing messages.
 * Reading goes from the type to the device id to the payload, and a message that fails a required
 * check becomes an action of kind None, not an error. The functions keep no state, so the caller
 * decides what an action does to a session.
 */
#include "worker_bridge/backend_messages.hpp"

#include <limits>

namespace brontal::worker_bridge {

namespace {

// Signs other than one leading "+", spaces and an empty rest are refused, so "+7" gives 7 while
// "+", "++7" and "7 " give nothing.
std::optional<std::uint64_t> parse_decimal(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests for overflow before multiplying. The maximum ends in 5: with 1844674407370955161 read
    // so far, a final 5 passes and a final 6 is refused.
    if (value > (kMax - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// A missing member becomes an explicit null, so the result keeps the same keys whatever the
// request held.
json member_or_null(const json& object, std::string_view key) {
  const json* found = find_member(object, key);
  return found ? *found : json(nullptr);
}

}  // namespace

std::optional<std::uint64_t> parse_u64(const json* value) {
  if (!value) return std::nullopt;
  // Unsigned comes first because values above the signed 64-bit maximum fit only there; the signed
  // branch then has just the negatives to turn away.
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  if (value->is_number_integer()) {
    auto n = value->get<std::int64_t>();
    if (n < 0) return std::nullopt;
    return static_cast<std::uint64_t>(n);
  }
  if (value->is_string()) return parse_decimal(value->get_ref<const std::string&>());
  return std::nullopt;  // fractions, exponents and numbers past 2^64 - 1 parse as floats
}

const json* read_payload_object(const json& message) {
  const json* payload = find_member(message, "payload");
  return payload && payload->is_object() ? payload : nullptr;
}

json build_worker_unavailable_invoke_result(const json& request, std::string_view code, std::string_view message) {
  return json{{"error", {{"code", code}, {"message", message}}},
              {"id", member_or_null(request, "id")},
              {"nodeId", member_or_null(request, "nodeId")},
              {"ok", false}};
}

json build_worker_invoke_message(std::uint64_t target_device_id, const json& payload) {
  return json{{"payload", payload}, {"target_device_id", target_device_id}, {"type", "worker_node_invoke"}};
}

BridgeAction read_backend_message(const json& message) {
  using Kind = BridgeAction::Kind;
  const json* type = find_member(message, "type");
  if (!type || !type->is_string()) return {};
  const auto& t = type->get_ref<const std::string&>();

  if (t == "device_status") {
    auto id = parse_u64(find_member(message, "device_id"));
    const json* status = find_member(message, "status");
    // Only "offline" asks for anything; other statuses, or a missing one, give None.
    if (!id || !status || *status != "offline") return {};
    return {Kind::Suspend, *id, "worker websocket disconnected", {}};
  }

  if (t != "worker_node_hello" && t != "worker_node_bye" && t != "worker_node_event" &&
      t != "worker_node_invoke_result")
    return {};
  auto id = parse_u64(find_member(message, "source_device_id"));
  if (!id) return {};
  const json* payload = read_payload_object(message);

  // Handled before the payload check, since a bye counts even without a payload; the default
  // reason then stands.
  if (t == "worker_node_bye") {
    std::string reason = "worker reported node disconnect";
    if (const json* r = payload ? find_member(*payload, "reason") : nullptr; r && r->is_string())
      reason = r->get<std::string>();
    return {Kind::Suspend, *id, std::move(reason), {}};
  }
  if (!payload) return {};
  if (t == "worker_node_hello") {
    const json* worker = find_member(*payload, "worker");
    if (!worker) return {};
    return {Kind::Hello, *id, {}, *worker};
  }
  return {t == "worker_node_event" ? Kind::NodeEvent : Kind::InvokeResult, *id, {}, *payload};
}

}  // namespace brontal::worker_bridge
