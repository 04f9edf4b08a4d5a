/*
 * Makes relayed messages and turns queued items into the text of a frame. A relayed message gets
 * its id and time when it is made, yet outbound_text writes only its type and payload; a raw item
 * goes out as its value alone.
 */
#include "websocket/messages.hpp"

#include <chrono>

#include "common/uuid.hpp"

namespace brontal::websocket {

GatewayMessage make_gateway_message(std::string msg_type, json payload) {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  return {uuid_v4(), std::move(msg_type), std::move(payload),
          std::chrono::duration_cast<std::chrono::seconds>(now).count()};
}

ordered_json to_json(const GatewayMessage& message) {
  ordered_json out = ordered_json::object();
  out["id"] = message.id;
  out["msg_type"] = message.msg_type;
  // The payload passes through its compact text, so its keys keep the order that text gives them.
  out["payload"] = ordered_json::parse(to_compact_text(message.payload));
  out["timestamp"] = message.timestamp;
  return out;
}

ordered_json to_json(const WSMessage& message) {
  ordered_json out = ordered_json::object();
  out["type"] = message.type;
  out["payload"] = ordered_json::parse(to_compact_text(message.payload));
  return out;
}

std::string outbound_text(const GatewayOutboundMessage& message) {
  if (const auto* raw = std::get_if<GatewayOutboundMessage::Raw>(&message.item)) return to_compact_text(raw->value);
  // Raw has returned above, so Gateway is left. Type "a" with payload {"b":1} gives
  // {"type":"a","payload":{"b":1}}; the type goes through json to be quoted and escaped.
  const auto& relayed = std::get<GatewayOutboundMessage::Gateway>(message.item).message;
  // The envelope's two keys in their order, without a copy of the payload.
  return "{\"type\":" + to_compact_text(json(relayed.msg_type)) + ",\"payload\":" + to_compact_text(relayed.payload) + "}";
}

}  // namespace brontal::websocket
