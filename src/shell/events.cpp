/*
 * Keeps a page's listener counts and one ordered queue of events and call answers. Queuing an
 * event asks for a flush; the flush takes one batch, and no other goes out until that one is
 * reported delivered, which frees the answers behind it and asks for the next flush if events
 * remain. One mutex guards this state, and answers run after it is released, so they may call back
 * into the hub.
 */
#include "shell/events.hpp"

#include "shell/command_group.hpp"

namespace brontal::shell {

EventHub::EventHub(std::function<void()> schedule_flush) : schedule_flush_(std::move(schedule_flush)) {}

void EventHub::listen(const std::string& event) {
  std::lock_guard lk(m_);
  ++listened_[event];
}

void EventHub::unlisten(const std::string& event) {
  std::lock_guard lk(m_);
  auto it = listened_.find(event);
  // The entry goes at zero because the other methods take mere presence in the map for listening.
  // Two listens and one unlisten leave a count of 1; an unlisten without an entry does nothing.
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
  // Once answers follow the last stretch, a later event must open a new one, or it would overtake
  // them. Event A, answer 1, event B makes two stretches and so two batches.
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

// Runs with m_ held, so schedule_flush_ must not call into the hub before it returns. While a
// batch is in flight nothing is asked for, since delivered() comes back here.
void EventHub::schedule_locked() {
  if (flush_scheduled_ || delivery_in_flight_ || queue_.empty()) return;
  flush_scheduled_ = true;
  schedule_flush_();
}

std::vector<std::function<void()>> EventHub::due_answers_locked() {
  std::vector<std::function<void()>> due;
  // A stretch without events has nothing left to wait for; the first one with events stops the
  // loop and holds back everything behind it. Callers make sure that no batch is in flight.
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
        // The zero count makes this stretch's answers due, but delivery_in_flight_ holds them
        // until delivered() collects them.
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
    // Taken before scheduling, so a queue that held only answers is empty by then and asks for no
    // flush.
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
    // The events are dropped but their answers kept, in queue order, so calls still waiting get
    // their reply.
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
    // Nothing clears this flag again: from here emit() fails and answer() delivers at once, even
    // with a batch in flight, so the queue stays empty.
    closed_ = true;
    for (auto& s : queue_)
      for (auto& a : s.answers) waiting.push_back(std::move(a));
    queue_.clear();
  }
  run_all(waiting);
}

namespace {

struct EventArgs {
  std::string event;
  static constexpr auto fields = record::table("EventArgs", record::field("event", &EventArgs::event));
};

// The listener's id the page gave comes back as the answer.
struct ListenArgs {
  std::string event;
  json handler;
  static constexpr auto fields = record::table("ListenArgs", record::field("event", &ListenArgs::event),
                                               record::field("handler", &ListenArgs::handler, record::optional));
};

struct EmitArgs {
  std::string event;
  json payload;
  static constexpr auto fields = record::table("EmitArgs", record::field("event", &EmitArgs::event),
                                               record::field("payload", &EmitArgs::payload, record::optional));
};

Result<void> emit_from_page(EventHub& hub, const EmitArgs& a) { return hub.emit(a.event, ordered_json(a.payload)); }

const CommandGroup<EventHub>& event_plugin() {
  // Built on first use and shared by all hubs: the bodies capture nothing and receive the hub with
  // each call.
  static const CommandGroup<EventHub> group = [] {
    CommandGroup<EventHub> g;
    g.sync<ListenArgs>("plugin:event|listen", [](EventHub& hub, const ListenArgs& a) {
      hub.listen(a.event);
      return ordered_json(a.handler);
    });
    g.sync<EventArgs>("plugin:event|unlisten", [](EventHub& hub, const EventArgs& a) { hub.unlisten(a.event); });
    g.sync<EmitArgs>("plugin:event|emit", emit_from_page);
    // Both emit commands answer under the one name, as the page's library reports them.
    g.sync<EmitArgs>("plugin:event|emit_to", emit_from_page, "emit");
    return g;
  }();
  return group;
}

}  // namespace

bool event_command(EventHub& hub, const std::string& name, const json& args, const core::Reply& reply) {
  return event_plugin().handle(hub, name, args, reply);
}

std::vector<core::CommandInfo> event_command_infos() { return event_plugin().describe(); }

}  // namespace brontal::shell
