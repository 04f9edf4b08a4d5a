/*
 * Looks up the reconnect wait by the count of consecutive failures and words the log line for it.
 */
#include "openclaw_ws/backoff.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace brontal::openclaw_ws {

using namespace std::chrono_literals;

Backoff::Steps Backoff::gateway_steps() { return {0ms, 1s, 2s, 5s, 10s, 30s}; }

std::chrono::milliseconds Backoff::wait() const {
  if (steps_.empty()) return 0ms;
  // The index stops at the last step: with the gateway steps, 2 failures give 2 s and 9 give 30 s.
  return steps_[std::min<size_t>(failures_, steps_.size() - 1)];
}

std::optional<std::string> Backoff::waiting_line() const {
  auto w = wait();
  if (w <= 0ms) return std::nullopt;
  if (w % 1000ms == 0ms)
    return fmt::format("⏳ Waiting {}s before reconnecting (attempt {})...", w / 1000ms, failures_ + 1);
  return fmt::format("⏳ Waiting {}s before reconnecting (attempt {})...", std::chrono::duration<double>(w).count(),
                     failures_ + 1);
}

}  // namespace brontal::openclaw_ws
