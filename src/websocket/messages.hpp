#pragma once
// What the backend link carries: relayed messages, their envelope and the items of its outbound
// queue, which every part of the remote link writes to and only the link's loop reads.
#include <cstdint>
#include <string>
#include <variant>

#include "common/async_sync.hpp"
#include "common/json.hpp"

namespace brontal::websocket {

// A relayed message; `id` and `timestamp` stay on this side, the backend gets the envelope.
struct GatewayMessage {
  std::string id;  // UUID v4, one per message
  std::string msg_type;
  json payload;
  std::int64_t timestamp = 0;  // seconds since the Unix epoch
};

// A new id and the current time.
GatewayMessage make_gateway_message(std::string msg_type, json payload);
ordered_json to_json(const GatewayMessage& message);

// The envelope of a relayed message on the wire.
struct WSMessage {
  std::string type;
  json payload;
};
ordered_json to_json(const WSMessage& message);

struct GatewayOutboundMessage {
  struct Raw {
    json value;  // sent as its own text
  };
  struct Gateway {
    GatewayMessage message;  // sent as a WSMessage
  };
  std::variant<Raw, Gateway> item;

  static GatewayOutboundMessage raw(json value) { return {Raw{std::move(value)}}; }
  static GatewayOutboundMessage gateway(GatewayMessage message) { return {Gateway{std::move(message)}}; }
};

// The compact text of one outbound frame.
std::string outbound_text(const GatewayOutboundMessage& message);

// A frame that the link read, as the loop sees it.
struct LinkFrame {
  enum class Kind { Text, Binary, Pong, Close, Error, Ended };
  Kind kind = Kind::Ended;
  std::string data;  // text, or the error's words
};

// One queue feeds the loop: outbound items from any task, frames from the connection's reader
// (tagged with the connection they came from) and the stop request, in the order they came.
struct LoopEvent {
  enum class Kind { Outbound, Frame, Stop };
  Kind kind = Kind::Stop;
  GatewayOutboundMessage outbound;
  std::uint64_t connection = 0;
  LinkFrame frame;
};
using LoopQueue = UnboundedQueue<LoopEvent>;

// The sending end that relays, the worker bridge and the callback server hold. Copies share one
// queue; the queue stays open while the link's client exists.
class OutboundSender {
 public:
  OutboundSender() = default;
  explicit OutboundSender(LoopQueue::Sender sender) : sender_(std::move(sender)) {}
  // False when the link's loop is gone.
  bool send(GatewayOutboundMessage message) const {
    return sender_.send(LoopEvent{LoopEvent::Kind::Outbound, std::move(message), 0, {}});
  }
  explicit operator bool() const { return static_cast<bool>(sender_); }
  void reset() { sender_.reset(); }

 private:
  LoopQueue::Sender sender_;
};

}  // namespace brontal::websocket
