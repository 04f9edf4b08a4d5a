#pragma once
// The events the page listens to, and what waits for delivery to the page: event batches and the
// answers of its calls, in one queue. The back end says how a flush is scheduled and delivers the
// batches; everything else is here.
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"
#include "core/dispatcher.hpp"
#include "core/responder.hpp"

namespace brontal::shell {

// The event a close request raises on the page when it listens.
inline constexpr const char* kCloseRequestedEvent = "window-close-requested";

class EventHub {
 public:
  // `schedule_flush` asks for one later call of take_batch(); it may run on any thread.
  explicit EventHub(std::function<void()> schedule_flush);

  void listen(const std::string& event);
  void unlisten(const std::string& event);  // each listen is undone by one unlisten
  bool listens(std::string_view event) const;

  // Queues the event when the page listens to it; fails once the window is closed.
  Result<void> emit(const std::string& event, const ordered_json& payload);

  // Hands over a call's answer: `deliver` runs once every event queued before it has reached
  // the page, so a command's answer never overtakes the events it raised. With nothing ahead of
  // it, it runs at once on the calling thread.
  void answer(std::function<void()> deliver);

  // The events queued since the last batch, up to the first answer that waits behind them, as
  // the text "[[name,payload],...]"; nothing when none is due or the window closed. Answers
  // that no longer wait run first. The next batch waits for delivered(), so bursts coalesce
  // instead of piling up.
  std::optional<std::string> take_batch();
  // The last batch has run in the page: the answers behind it run.
  void delivered();

  // A new or reloaded page: no listeners and no events queued; waiting answers run.
  void reset();
  void close();

 private:
  // One stretch of events, then the answers queued after them.
  struct Stretch {
    std::string events;  // batch elements, comma separated
    std::size_t count = 0;
    std::vector<std::function<void()>> answers;
  };

  void schedule_locked();
  std::vector<std::function<void()>> due_answers_locked();

  std::function<void()> schedule_flush_;
  mutable std::mutex m_;
  std::map<std::string, int, std::less<>> listened_;
  std::deque<Stretch> queue_;
  bool flush_scheduled_ = false;
  bool delivery_in_flight_ = false;
  bool closed_ = false;
};

// "plugin:event|listen", "|unlisten", "|emit" and "|emit_to"; false for every other name.
bool event_command(EventHub& hub, const std::string& name, const json& args, const core::Reply& reply);
// Those commands as the page sees them.
std::vector<core::CommandInfo> event_command_infos();

}  // namespace brontal::shell
