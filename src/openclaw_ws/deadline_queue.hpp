/*
 * Passes items from any number of senders to one receiver through a state block they share. The
 * mutex guards the items, the sender count and the receiver flag, while the signal only tells the
 * receiver to look again. Senders change the state first and wake afterwards. The receiver trusts
 * the state and not the wake-up, so a spurious signal costs one more turn of its loop.
 */
#pragma once
// An unbounded multi-producer, single-consumer queue whose receiver can wait with a deadline.
// A wait that runs out never takes an item, so nothing is lost to a timer.
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include "common/async_sync.hpp"

namespace brontal::openclaw_ws {

template <class T>
class DeadlineQueue {
  struct State {
    explicit State(const asio::any_io_executor& ex) : signal(ex, 1) {}
    std::mutex m;
    std::deque<T> items;
    size_t senders = 0;
    bool receiver_alive = true;
    detail::Signal signal;
    void wake() { detail::wake(signal); }
  };

 public:
  class Sender {
   public:
    Sender() = default;
    explicit Sender(std::shared_ptr<State> s) : s_(std::move(s)) { acquire(); }
    Sender(const Sender& o) : s_(o.s_) { acquire(); }
    // The moved-from sender gives up its state pointer, so its place in the count passes over and
    // the count stays the same.
    Sender(Sender&& o) noexcept : s_(std::move(o.s_)) {}
    // Takes its argument by value: after the swap, the old state leaves with `o`, whose destructor
    // lowers that state's count.
    Sender& operator=(Sender o) noexcept {
      std::swap(s_, o.s_);
      return *this;
    }
    ~Sender() { reset(); }
    void reset() {
      if (!s_) return;
      {
        std::lock_guard lk(s_->m);
        --s_->senders;
      }
      // Wakes the receiver after the count drops, or one waiting without a deadline would not
      // learn that the last sender left.
      s_->wake();
      s_.reset();
    }
    // False when the receiver is gone.
    bool send(T v) const {
      if (!s_) return false;
      {
        std::lock_guard lk(s_->m);
        if (!s_->receiver_alive) return false;
        s_->items.push_back(std::move(v));
      }
      s_->wake();
      return true;
    }

   private:
    void acquire() {
      if (!s_) return;
      std::lock_guard lk(s_->m);
      ++s_->senders;
    }
    std::shared_ptr<State> s_;
  };

  class Receiver {
   public:
    Receiver() = default;
    explicit Receiver(std::shared_ptr<State> s) : s_(std::move(s)) {}
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& o) noexcept {
      close();
      s_ = std::move(o.s_);
      return *this;
    }
    ~Receiver() { close(); }
    void close() {
      if (!s_) return;
      std::lock_guard lk(s_->m);
      s_->receiver_alive = false;
      s_->items.clear();
    }

    // Value, Closed (every sender gone and nothing left) or Timeout.
    Task<std::pair<RecvStatus, std::optional<T>>> recv_until(std::chrono::steady_clock::time_point deadline) {
      auto s = s_;
      for (;;) {
        {
          std::lock_guard lk(s->m);
          // Items are checked before the sender count and the deadline, so what was queued is
          // still delivered after the last sender goes or the time has passed.
          if (!s->items.empty()) {
            std::optional<T> v(std::move(s->items.front()));
            s->items.pop_front();
            co_return std::pair{RecvStatus::Value, std::move(v)};
          }
          if (s->senders == 0) co_return std::pair{RecvStatus::Closed, std::optional<T>{}};
        }
        if (deadline == std::chrono::steady_clock::time_point::max()) {
          co_await detail::wait_signal(s->signal);
        } else if (!co_await detail::wait_signal_until(s->signal, deadline)) {
          // An item may arrive just as the timer ends. With one queued, or no senders left, the
          // loop goes round and answers Value or Closed instead of Timeout.
          std::lock_guard lk(s->m);
          if (s->items.empty() && s->senders != 0)
            co_return std::pair{RecvStatus::Timeout, std::optional<T>{}};
        }
      }
    }

   private:
    std::shared_ptr<State> s_;
  };

  static std::pair<Sender, Receiver> make(const asio::any_io_executor& ex) {
    auto s = std::make_shared<State>(ex);
    return {Sender(s), Receiver(s)};
  }
};

}  // namespace brontal::openclaw_ws
