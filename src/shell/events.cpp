/*
 * Counts the page's listeners by event name and collects emitted events into one text batch. An
 * emit appends to the batch and asks for a flush; the flush takes the batch, and no further flush
 * is asked for until delivered() is called, which then schedules whatever has gathered meanwhile.
 * One mutex guards all of that state. The page's own event commands are translated into calls on
 * the same hub.
 */
#include "shell/events.hpp"

namespace brontal::shell {

EventHub::EventHub(std::function<void()> schedule_flush) : schedule_flush_(std::move(schedule_flush)) {}

void EventHub::listen(const std::string& event) {
  std::lock_guard lk(m_);
  ++listened_[event];
}

void EventHub::unlisten(const std::string& event) {
  std::lock_guard lk(m_);
  auto it = listened_.find(event);
  if (it != listened_.end() && --it->second <= 0) listened_.erase(it);
}

bool EventHub::listens(std::string_view event) const {
  std::lock_guard lk(m_);
  return listened_.find(event) != listened_.end();
}

Result<void> EventHub::emit(const std::string& event, const ordered_json& payload) {
  std::lock_guard lk(m_);
  if (closed_) return fail("window is closed");
  // An event without listeners is dropped, and this still counts as success.
  if (listened_.find(event) == listened_.end()) return {};
  // The outer brackets are left to take_batch(), so after two events the text is
  // ["a",1],["b",null].
  if (pending_count_) pending_.push_back(',');
  pending_ += '[';
  pending_ += to_compact_text(ordered_json(event));
  pending_ += ',';
  pending_ += to_compact_text(payload);
  pending_ += ']';
  ++pending_count_;
  schedule_locked();
  return {};
}

// Call with m_ held. The callback runs under that lock, which is not recursive, so it must not
// call back into the hub directly.
void EventHub::schedule_locked() {
  if (flush_scheduled_ || delivery_in_flight_ || !pending_count_) return;
  flush_scheduled_ = true;
  schedule_flush_();
}

std::optional<std::string> EventHub::take_batch() {
  std::lock_guard lk(m_);
  // Cleared even when there is nothing to hand out; otherwise later emits would take a flush to be
  // still on its way and never ask for one.
  flush_scheduled_ = false;
  if (!pending_count_ || closed_) return std::nullopt;
  std::string batch;
  batch.reserve(pending_.size() + 2);
  batch.push_back('[');
  batch += pending_;
  batch.push_back(']');
  pending_.clear();
  pending_count_ = 0;
  delivery_in_flight_ = true;
  return batch;
}

void EventHub::delivered() {
  std::lock_guard lk(m_);
  delivery_in_flight_ = false;
  schedule_locked();
}

void EventHub::reset() {
  std::lock_guard lk(m_);
  listened_.clear();
  pending_.clear();
  pending_count_ = 0;
}

// Final: from here on emit() fails and take_batch() returns nothing, even if text is queued.
void EventHub::close() {
  std::lock_guard lk(m_);
  closed_ = true;
}

bool event_command(EventHub& hub, const std::string& name, const json& args, const core::Reply& reply) {
  if (!name.starts_with("plugin:event|")) return false;
  auto command = name.substr(13);
  if (command != "listen" && command != "unlisten" && command != "emit" && command != "emit_to") return false;
  const json* event = find_member(args, "event");
  if (!event || !event->is_string()) {
    // Both emit commands answer under the one name, as the page's library reports them.
    auto shown = command == "emit_to" ? std::string("emit") : command;
    reply(false, "invalid args `event` for command `" + shown + "`: missing field `event`");
    return true;
  }
  auto event_name = event->get<std::string>();
  if (command == "listen") {
    hub.listen(event_name);
    const json* handler = find_member(args, "handler");
    reply(true, handler ? ordered_json(*handler) : ordered_json(nullptr));
  } else if (command == "unlisten") {
    hub.unlisten(event_name);
    reply(true, nullptr);
  } else {
    const json* payload = find_member(args, "payload");
    // "emit" and "emit_to" share this path; no target argument is read. A missing payload is sent
    // as null.
    auto sent = hub.emit(event_name, payload ? ordered_json(*payload) : ordered_json(nullptr));
    if (!sent) reply(false, sent.error());
    else reply(true, nullptr);
  }
  return true;
}

}  // namespace brontal::shell
