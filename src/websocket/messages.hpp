#pragma once
// What the backend link carries: relayed messages, their envelope and the items of its outbound
// queue, which every part of the remote link writes to and only the link's loop reads.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/async_sync.hpp"
#include "common/json.hpp"
#include "common/link_machine.hpp"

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
using LinkFrame = link::Frame;

// One outbound frame's text and what it counts against the queue's bound: its bytes and a share
// for the item's own keeping, so that a flood of tiny items is bounded as well as a few big ones.
struct OutboundItem {
  std::string text;
  std::size_t cost = 0;
  static constexpr std::size_t kOverhead = 64;
  static OutboundItem of(const GatewayOutboundMessage& message);
};

// Why an item was not queued: the link's loop is gone, or the queue holds its bound already.
enum class SendRefusal { Closed, Full };
// "channel closed" or "outbound queue full".
std::string_view describe(SendRefusal refusal);

// The link's outbound queue: many senders, one reader (the link's loop), bounded by the cost of
// what it holds. An item counts from the moment it is queued until the loop releases it (written,
// or lost with a failed write), so items taken out for a write that is under way still count.
class OutboundQueue {
 public:
  // A backlog of 64 MiB of frames: far beyond what a link that drains ever holds, and it keeps a
  // backend that stops reading from growing the program without end.
  static constexpr std::size_t kDefaultByteLimit = 64u * 1024 * 1024;

  // New items wake whoever waits on `signal()`; it is made from `ex`.
  explicit OutboundQueue(const asio::any_io_executor& ex, std::size_t byte_limit = kDefaultByteLimit);

  // Queues every item or none.
  std::expected<void, SendRefusal> push(std::vector<OutboundItem> items);
  // The oldest item; it still counts until released.
  std::optional<OutboundItem> pop();
  // Puts items back in front, in their order (a write that never began); they still count.
  void push_front(std::deque<OutboundItem> items);
  void release(std::size_t cost);
  // Takes every item out and releases them (a reader that is not a link's loop).
  std::deque<OutboundItem> drain();
  // Refuses every later item and drops what is queued.
  void close();

  std::size_t bytes() const;
  std::size_t byte_limit() const { return limit_; }
  detail::Signal& signal() { return signal_; }

 private:
  const std::size_t limit_;
  mutable std::mutex m_;
  std::deque<OutboundItem> items_;
  std::size_t bytes_ = 0;
  bool closed_ = false;
  detail::Signal signal_;
};

// The sending end that relays, the worker bridge and the callback server hold. Copies share one
// queue; the queue stays open while the link's client exists.
class OutboundSender {
 public:
  OutboundSender() = default;
  explicit OutboundSender(std::shared_ptr<OutboundQueue> queue) : queue_(std::move(queue)) {}
  std::expected<void, SendRefusal> send(GatewayOutboundMessage message) const;
  // Every message or none, so that a refusal can be answered for the whole batch.
  std::expected<void, SendRefusal> send_all(std::vector<GatewayOutboundMessage> messages) const;
  // The same for frames already made (OutboundItem::of), so a caller with many messages need not
  // hold each of them twice until the queue takes them.
  std::expected<void, SendRefusal> send_all(std::vector<OutboundItem> items) const;
  explicit operator bool() const { return static_cast<bool>(queue_); }
  void reset() { queue_.reset(); }

 private:
  std::shared_ptr<OutboundQueue> queue_;
};

}  // namespace brontal::websocket
