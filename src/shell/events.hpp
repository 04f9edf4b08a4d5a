#pragma once
// The events the page listens to and the batch waiting for delivery. The back end says how a
// flush is scheduled and delivers the batches; everything else is here.
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.hpp"
#include "common/result.hpp"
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

  // Everything queued since the last batch, as the text "[[name,payload],...]"; nothing when
  // the queue is empty or the window closed. The next batch waits for delivered(), so bursts
  // coalesce instead of piling up.
  std::optional<std::string> take_batch();
  void delivered();

  // A new or reloaded page: no listeners and nothing queued.
  void reset();
  void close();

 private:
  void schedule_locked();

  std::function<void()> schedule_flush_;
  mutable std::mutex m_;
  std::map<std::string, int, std::less<>> listened_;
  std::string pending_;  // batch elements, comma separated
  std::size_t pending_count_ = 0;
  bool flush_scheduled_ = false;
  bool delivery_in_flight_ = false;
  bool closed_ = false;
};

// "plugin:event|listen", "|unlisten", "|emit" and "|emit_to"; false for every other name.
bool event_command(EventHub& hub, const std::string& name, const json& args, const core::Reply& reply);

}  // namespace brontal::shell
