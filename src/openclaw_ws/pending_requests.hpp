#pragma once
// Requests that wait for the gateway's response, by request id. `Waiter` is whatever the
// caller resumes with the outcome; the map only decides who gets what.
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "common/json.hpp"
#include "common/result.hpp"
#include "openclaw_ws/frames.hpp"

namespace brontal::openclaw_ws {

// The outcome a response gives its request: the payload (null when absent), or the gateway's
// error message, or "Unknown error" when it sent none. Failures are logged.
Result<json> response_outcome(GatewayResponse&& response);

template <class Waiter>
class PendingRequests {
 public:
  struct Completion {
    Waiter waiter;
    Result<json> outcome;
  };

  void add(std::string id, Waiter waiter) { waiting_.insert_or_assign(std::move(id), std::move(waiter)); }

  // The request ended on its own (not sent, timed out, abandoned); a late response is dropped.
  void forget(const std::string& id) { waiting_.erase(id); }

  // A valid response: the waiter of its id with the outcome, or none when nobody waits for it.
  std::optional<Completion> complete(GatewayResponse&& response) {
    auto it = waiting_.find(response.id);
    if (it == waiting_.end()) return std::nullopt;
    Completion done{std::move(it->second), response_outcome(std::move(response))};
    waiting_.erase(it);
    return done;
  }

  size_t size() const { return waiting_.size(); }

 private:
  std::map<std::string, Waiter> waiting_;
};

}  // namespace brontal::openclaw_ws
