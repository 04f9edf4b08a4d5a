#pragma once
// Waits for tasks whose state lives on one strand: the waker runs on the same strand, so a
// timer that is cancelled to wake the waiter is all it takes; no lock, no polling.
#include <chrono>
#include <optional>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>

#include "common/runtime.hpp"

namespace brontal {

using Strand = asio::strand<asio::any_io_executor>;

// Runs a task on the strand and resumes the caller with its result; a caller that already runs
// on that strand goes on without a hop.
template <class T>
Task<T> run_on_strand(Strand strand, Task<T> task) {
  asio::any_io_executor own = co_await asio::this_coro::executor;
  if (const auto* s = own.target<Strand>(); s && *s == strand) co_return co_await std::move(task);
  co_return co_await asio::co_spawn(strand, std::move(task), asio::use_awaitable);
}

// Wakes the one task that waits; both sides on the strand the signal was made with.
class StrandSignal {
 public:
  enum class Woke { Signalled, Deadline, Cancelled };
  explicit StrandSignal(const Strand& strand) : timer_(strand) {}

  // Cancelled: the waiting task itself was cancelled (by its caller), not woken.
  Task<Woke> wait_until(std::chrono::steady_clock::time_point deadline) {
    woken_ = false;
    timer_.expires_at(deadline);
    auto [ec] = co_await timer_.async_wait(asio::as_tuple(asio::use_awaitable));
    if (woken_) co_return Woke::Signalled;
    co_return ec == asio::error::operation_aborted ? Woke::Cancelled : Woke::Deadline;
  }
  void wake() {
    woken_ = true;
    timer_.cancel();
  }

 private:
  asio::steady_timer timer_;
  bool woken_ = false;
};

enum class ReplyStatus { Value, Dropped, Timeout };

// A reply given at most once, on the strand.
template <class T>
class StrandReply {
 public:
  explicit StrandReply(const Strand& strand) : signal_(strand) {}

  void resolve(T value) {
    if (value_ || dropped_) return;
    value_ = std::move(value);
    signal_.wake();
  }
  // Taken out without a value: the waiter learns that none will come.
  void drop() {
    dropped_ = true;
    signal_.wake();
  }

  // A waiter whose own task is cancelled reads that as a time-out.
  Task<std::pair<ReplyStatus, std::optional<T>>> wait_until(std::chrono::steady_clock::time_point deadline) {
    for (;;) {
      if (value_) {
        std::optional<T> v = std::move(value_);
        value_.reset();
        co_return std::pair{ReplyStatus::Value, std::move(v)};
      }
      if (dropped_) co_return std::pair{ReplyStatus::Dropped, std::optional<T>{}};
      // Named, not inside the condition: g++ 12 miscompiles a co_await within `&&`.
      StrandSignal::Woke woke = co_await signal_.wait_until(deadline);
      if (woke != StrandSignal::Woke::Signalled && !value_ && !dropped_)
        co_return std::pair{ReplyStatus::Timeout, std::optional<T>{}};
    }
  }

 private:
  StrandSignal signal_;
  std::optional<T> value_;
  bool dropped_ = false;
};

}  // namespace brontal
