#include "websocket/messages.hpp"

#include <algorithm>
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

OutboundItem OutboundItem::of(const GatewayOutboundMessage& message) {
  OutboundItem item{outbound_text(message), 0};
  item.cost = item.text.size() + kOverhead;
  return item;
}

std::string_view describe(SendRefusal refusal) {
  return refusal == SendRefusal::Full ? "outbound queue full" : "channel closed";
}

OutboundQueue::OutboundQueue(const asio::any_io_executor& ex, std::size_t byte_limit)
    : limit_(byte_limit), signal_(ex, 1) {}

std::expected<void, SendRefusal> OutboundQueue::push(std::vector<OutboundItem> items) {
  std::size_t cost = 0;
  for (const auto& item : items) cost += item.cost;
  {
    std::lock_guard lk(m_);
    if (closed_) return std::unexpected(SendRefusal::Closed);
    if (cost > limit_ - std::min(bytes_, limit_)) return std::unexpected(SendRefusal::Full);
    bytes_ += cost;
    for (auto& item : items) items_.push_back(std::move(item));
  }
  detail::wake(signal_);
  return {};
}

std::optional<OutboundItem> OutboundQueue::pop() {
  std::lock_guard lk(m_);
  if (items_.empty()) return std::nullopt;
  OutboundItem item = std::move(items_.front());
  items_.pop_front();
  return item;
}

void OutboundQueue::push_front(std::deque<OutboundItem> items) {
  std::lock_guard lk(m_);
  if (closed_) return;
  items_.insert(items_.begin(), std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()));
}

void OutboundQueue::release(std::size_t cost) {
  std::lock_guard lk(m_);
  bytes_ -= std::min(bytes_, cost);
}

std::deque<OutboundItem> OutboundQueue::drain() {
  std::lock_guard lk(m_);
  for (const auto& item : items_) bytes_ -= std::min(bytes_, item.cost);
  return std::exchange(items_, {});
}

void OutboundQueue::close() {
  std::lock_guard lk(m_);
  closed_ = true;
  items_.clear();
  bytes_ = 0;
}

std::size_t OutboundQueue::bytes() const {
  std::lock_guard lk(m_);
  return bytes_;
}

std::expected<void, SendRefusal> OutboundSender::send(GatewayOutboundMessage message) const {
  if (!queue_) return std::unexpected(SendRefusal::Closed);
  std::vector<OutboundItem> items;
  items.push_back(OutboundItem::of(message));
  return queue_->push(std::move(items));
}

std::expected<void, SendRefusal> OutboundSender::send_all(std::vector<GatewayOutboundMessage> messages) const {
  std::vector<OutboundItem> items;
  items.reserve(messages.size());
  for (const auto& m : messages) items.push_back(OutboundItem::of(m));
  return send_all(std::move(items));
}

std::expected<void, SendRefusal> OutboundSender::send_all(std::vector<OutboundItem> items) const {
  if (!queue_) return std::unexpected(SendRefusal::Closed);
  return queue_->push(std::move(items));
}

}  // namespace brontal::websocket
