#pragma once
// The bookkeeping of chat runs that "chat" events drive: the reply text gathered from "delta"
// events, and the callers that wait for a run's end. `Waiter` is whatever the caller resumes
// with the run's outcome.
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"

namespace brontal::openclaw_ws {

// The reply text of a chat message's `content`.
std::optional<std::string> extract_text_content(const json* content);

// A run that a "chat" event ended, with its reply text or its failure text.
struct ChatRunEnd {
  std::string run_id;
  Result<std::string> outcome;
};

// Reply text per run id.
class ChatBuffers {
 public:
  // Applies one "chat" event's payload: "delta" appends or replaces the run's text; "final",
  // "error" and "aborted" end the run (its buffer goes) and give its outcome.
  std::optional<ChatRunEnd> apply(const std::optional<json>& payload);

  void erase(const std::string& run_id) { text_.erase(run_id); }
  void clear() { text_.clear(); }
  size_t size() const { return text_.size(); }
  std::optional<std::string> get(const std::string& run_id) const;

 private:
  std::map<std::string, std::string> text_;
};

template <class Waiter>
class ChatRuns {
 public:
  struct Completion {
    Waiter waiter;
    Result<std::string> outcome;
  };

  // In place before the run's request goes out, so an early "final" still finds it.
  void wait_for(std::string run_id, Waiter waiter) { waiters_.insert_or_assign(std::move(run_id), std::move(waiter)); }

  // The caller gave up on the run (its send failed or its time ran out): waiter and buffer go.
  void forget(const std::string& run_id) {
    waiters_.erase(run_id);
    buffers_.erase(run_id);
  }

  // One "chat" event: the waiter of the run it ended, with the outcome, when one waits.
  std::optional<Completion> on_event(const std::optional<json>& payload) {
    auto end = buffers_.apply(payload);
    if (!end) return std::nullopt;
    auto it = waiters_.find(end->run_id);
    if (it == waiters_.end()) return std::nullopt;
    Completion done{std::move(it->second), std::move(end->outcome)};
    waiters_.erase(it);
    return done;
  }

  // The link is gone: every waiter fails with the reason, and every buffer goes, waited or not.
  std::vector<Completion> fail_all(const std::string& reason) {
    std::vector<Completion> out;
    out.reserve(waiters_.size());
    for (auto& [run_id, waiter] : waiters_) out.push_back({std::move(waiter), fail(reason)});
    waiters_.clear();
    buffers_.clear();
    return out;
  }

  size_t waiter_count() const { return waiters_.size(); }
  size_t buffer_count() const { return buffers_.size(); }
  std::optional<std::string> buffer(const std::string& run_id) const { return buffers_.get(run_id); }

 private:
  std::map<std::string, Waiter> waiters_;
  ChatBuffers buffers_;
};

}  // namespace brontal::openclaw_ws
