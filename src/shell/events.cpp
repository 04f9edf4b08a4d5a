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
  if (listened_.find(event) == listened_.end()) return {};
  if (queue_.empty() || !queue_.back().answers.empty()) queue_.emplace_back();
  Stretch& s = queue_.back();
  if (s.count) s.events.push_back(',');
  s.events += '[';
  s.events += to_compact_text(ordered_json(event));
  s.events += ',';
  s.events += to_compact_text(payload);
  s.events += ']';
  ++s.count;
  schedule_locked();
  return {};
}

void EventHub::answer(std::function<void()> deliver) {
  {
    std::lock_guard lk(m_);
    if (!closed_ && (delivery_in_flight_ || !queue_.empty())) {
      if (queue_.empty()) queue_.emplace_back();  // waits for the batch in flight only
      queue_.back().answers.push_back(std::move(deliver));
      return;
    }
  }
  deliver();
}

void EventHub::schedule_locked() {
  if (flush_scheduled_ || delivery_in_flight_ || queue_.empty()) return;
  flush_scheduled_ = true;
  schedule_flush_();
}

std::vector<std::function<void()>> EventHub::due_answers_locked() {
  std::vector<std::function<void()>> due;
  while (!queue_.empty() && queue_.front().count == 0) {
    for (auto& a : queue_.front().answers) due.push_back(std::move(a));
    queue_.pop_front();
  }
  return due;
}

namespace {
void run_all(std::vector<std::function<void()>>& answers) {
  for (auto& a : answers) a();
}
}  // namespace

std::optional<std::string> EventHub::take_batch() {
  std::optional<std::string> batch;
  std::vector<std::function<void()>> due;
  {
    std::lock_guard lk(m_);
    flush_scheduled_ = false;
    if (!delivery_in_flight_) {
      due = due_answers_locked();
      if (!queue_.empty() && !closed_) {
        Stretch& s = queue_.front();
        batch.emplace();
        batch->reserve(s.events.size() + 2);
        batch->push_back('[');
        *batch += s.events;
        batch->push_back(']');
        // Its answers stay at the front until the page has run the batch.
        s.events.clear();
        s.count = 0;
        if (s.answers.empty()) queue_.pop_front();
        delivery_in_flight_ = true;
      }
    }
  }
  run_all(due);
  return batch;
}

void EventHub::delivered() {
  std::vector<std::function<void()>> due;
  {
    std::lock_guard lk(m_);
    delivery_in_flight_ = false;
    due = due_answers_locked();
    schedule_locked();
  }
  run_all(due);
}

void EventHub::reset() {
  std::vector<std::function<void()>> waiting;
  {
    std::lock_guard lk(m_);
    listened_.clear();
    for (auto& s : queue_)
      for (auto& a : s.answers) waiting.push_back(std::move(a));
    queue_.clear();
  }
  run_all(waiting);
}

void EventHub::close() {
  std::vector<std::function<void()>> waiting;
  {
    std::lock_guard lk(m_);
    closed_ = true;
    for (auto& s : queue_)
      for (auto& a : s.answers) waiting.push_back(std::move(a));
    queue_.clear();
  }
  run_all(waiting);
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
    auto sent = hub.emit(event_name, payload ? ordered_json(*payload) : ordered_json(nullptr));
    if (!sent) reply(false, sent.error());
    else reply(true, nullptr);
  }
  return true;
}

}  // namespace brontal::shell
