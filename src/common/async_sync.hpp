/*
 * Waiting here rests on two parts: state behind a std::mutex that is held only for short steps,
 * and a Signal that tells a waiting task to look at that state. Reply and queue senders change the
 * state, unlock and then wake; their receivers check, wait and check again, so a spare wake-up
 * costs one more pass. AsyncMutex differs: each waiter has its own signal, and the lock is handed
 * to one chosen waiter. The two ends of a reply or queue share their state by shared_ptr, so
 * either end may go first.
 */
#pragma once
// Asynchronous building blocks for tasks: a mutex that may be held across waits, one-shot
// replies and unbounded single-consumer queues. All are safe to use from any worker thread.
#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/redirect_error.hpp>

#include "common/runtime.hpp"

namespace brontal {

namespace detail {

// Set once the execution context begins its shutdown. Registered after the channels' own
// service, so it is told first: while the channels' waiting operations are being destroyed
// (and with them the frames of waiting tasks), a wake-up would complete a freed operation.
class ShutdownMark : public asio::execution_context::service {
 public:
  using key_type = ShutdownMark;
  static inline asio::execution_context::id id;
  explicit ShutdownMark(asio::execution_context& ctx) : asio::execution_context::service(ctx) {}
  bool down() const { return down_.load(std::memory_order_acquire); }

 private:
  void shutdown() override { down_.store(true, std::memory_order_release); }
  std::atomic<bool> down_{false};
};

class Signal {
 public:
  using Channel = asio::experimental::concurrent_channel<void(boost::system::error_code)>;
  Signal(const asio::any_io_executor& ex, std::size_t capacity)
      : channel(ex, capacity),
        mark_(&asio::use_service<ShutdownMark>(asio::query(ex, asio::execution::context))) {}
  bool context_down() const { return mark_->down(); }

  // Must stay declared before mark_: members are initialised in this order, so the channel
  // registers its service before use_service adds the mark, and services are shut down newest
  // first.
  Channel channel;

 private:
  ShutdownMark* mark_;
};

// Does not wait. With a capacity of 1, a second wake before the receiver runs finds the channel
// full and is dropped: three sends leave three items and one signal, which is enough because recv
// looks at the items before it waits.
inline void wake(Signal& s) {
  if (s.context_down()) return;
  s.channel.try_send(boost::system::error_code{});
}

inline Task<void> wait_signal(Signal& s) {
  // The error lands in ec instead of being thrown and is then dropped; the receive loops check
  // their state after the wait and do not rely on why it ended.
  boost::system::error_code ec;
  co_await s.channel.async_receive(asio::redirect_error(asio::use_awaitable, ec));
}

// Waits for the signal or the deadline; true when signalled.
inline Task<bool> wait_signal_until(Signal& s, std::chrono::steady_clock::time_point deadline) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
  boost::system::error_code ec1, ec2;
  // The first of the two to finish cancels the other. Both errors are redirected, so neither side
  // throws and the index alone tells which one won: 0 for the signal, 1 for the timer.
  auto r = co_await (s.channel.async_receive(asio::redirect_error(asio::use_awaitable, ec1)) ||
                     timer.async_wait(asio::redirect_error(asio::use_awaitable, ec2)));
  co_return r.index() == 0;
}
}  // namespace detail

// m_ guards only the flag and the queue and is not held across a co_await. Ownership is the
// locked_ flag, which belongs to no thread, so a task may resume on another worker and unlock
// there.
class AsyncMutex {
 public:
  // Keeps a plain pointer, so the mutex must outlive its guards. A guard that is default-made,
  // moved from or released unlocks nothing.
  class Guard {
   public:
    Guard() = default;
    explicit Guard(AsyncMutex* m) : m_(m) {}
    Guard(Guard&& o) noexcept : m_(std::exchange(o.m_, nullptr)) {}
    Guard& operator=(Guard&& o) noexcept {
      if (this != &o) {
        release();
        m_ = std::exchange(o.m_, nullptr);
      }
      return *this;
    }
    ~Guard() { release(); }
    void release() {
      if (m_) std::exchange(m_, nullptr)->unlock();
    }

   private:
    AsyncMutex* m_ = nullptr;
  };

  // Waiters are served in arrival order.
  Task<Guard> lock() {
    auto ex = co_await asio::this_coro::executor;
    std::shared_ptr<Waiter> w;
    {
      std::lock_guard lk(m_);
      if (!locked_) {
        locked_ = true;
        co_return Guard(this);
      }
      w = std::make_shared<Waiter>(ex);
      queue_.push_back(w);
    }
    // Lives in the coroutine frame across the wait: if the frame is destroyed there, done is still
    // false and the destructor gives up the waiter's claim.
    Abandon abandon{this, w};
    co_await detail::wait_signal(w->signal);
    abandon.done = true;
    co_return Guard(this);
  }

 private:
  struct Waiter {
    explicit Waiter(const asio::any_io_executor& ex) : signal(ex, 1) {}
    detail::Signal signal;
    bool granted = false;
  };
  // A waiting task that is destroyed must not keep the lock or its place in the queue.
  struct Abandon {
    AsyncMutex* m;
    std::shared_ptr<Waiter> w;
    bool done = false;
    ~Abandon() {
      if (!done) m->abandon(w);
    }
  };

  void unlock() {
    std::lock_guard lk(m_);
    pass_on_locked();
  }
  // Call with m_ held. With waiters present locked_ stays true and the lock goes straight to the
  // front one: A holds, B and C wait; A's release grants B, and a newcomer D queues behind C
  // instead of slipping in.
  void pass_on_locked() {
    if (queue_.empty()) {
      locked_ = false;
      return;
    }
    auto next = queue_.front();
    queue_.pop_front();
    next->granted = true;
    detail::wake(next->signal);
  }
  void abandon(const std::shared_ptr<Waiter>& w) {
    std::lock_guard lk(m_);
    // Granted but not yet resumed: the waiter has left the queue and no guard exists to unlock for
    // it, so the lock moves on from here.
    if (w->granted) {
      pass_on_locked();
      return;
    }
    for (auto it = queue_.begin(); it != queue_.end(); ++it) {
      if (*it == w) {
        queue_.erase(it);
        break;
      }
    }
  }

  std::mutex m_;
  bool locked_ = false;
  std::deque<std::shared_ptr<Waiter>> queue_;
};

enum class RecvStatus { Value, Closed, Timeout };

// A reply that is sent at most once. The receiver learns when the sender is dropped unsent.
template <class T>
class Oneshot {
  struct State {
    explicit State(const asio::any_io_executor& ex) : signal(ex, 1) {}
    std::mutex m;
    std::optional<T> value;
    bool sender_alive = true;
    bool receiver_alive = true;
    detail::Signal signal;
  };

 public:
  class Sender {
   public:
    Sender() = default;
    explicit Sender(std::shared_ptr<State> s) : s_(std::move(s)) {}
    Sender(Sender&&) noexcept = default;
    Sender& operator=(Sender&& o) noexcept {
      if (this != &o) {
        drop();
        s_ = std::move(o.s_);
      }
      return *this;
    }
    ~Sender() { drop(); }
    // False when the receiver is gone or a value was already sent.
    bool send(T v) {
      if (!s_) return false;
      bool ok;
      {
        std::lock_guard lk(s_->m);
        ok = s_->receiver_alive && !s_->value;
        if (ok) s_->value = std::move(v);
        s_->sender_alive = false;
      }
      detail::wake(s_->signal);
      // With s_ empty, a second send returns false and the destructor's drop does nothing.
      s_.reset();
      return ok;
    }
    explicit operator bool() const { return static_cast<bool>(s_); }

   private:
    void drop() {
      if (!s_) return;
      {
        std::lock_guard lk(s_->m);
        s_->sender_alive = false;
      }
      detail::wake(s_->signal);
      s_.reset();
    }
    std::shared_ptr<State> s_;
  };

  class Receiver {
   public:
    Receiver() = default;
    explicit Receiver(std::shared_ptr<State> s) : s_(std::move(s)) {}
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&&) noexcept = default;
    ~Receiver() {
      if (s_) {
        std::lock_guard lk(s_->m);
        s_->receiver_alive = false;
      }
    }

    Task<std::pair<RecvStatus, std::optional<T>>> recv_until(std::chrono::steady_clock::time_point deadline) {
      for (;;) {
        {
          std::lock_guard lk(s_->m);
          // The value is checked before sender_alive because a successful send sets the one and
          // clears the other; the other way round, a delivered reply would read as Closed.
          if (s_->value) co_return std::pair{RecvStatus::Value, std::move(s_->value)};
          if (!s_->sender_alive) co_return std::pair{RecvStatus::Closed, std::optional<T>{}};
        }
        if (!co_await detail::wait_signal_until(s_->signal, deadline)) {
          // A value that lands between the deadline and this lock is still handed over.
          std::lock_guard lk(s_->m);
          if (s_->value) co_return std::pair{RecvStatus::Value, std::move(s_->value)};
          co_return std::pair{RecvStatus::Timeout, std::optional<T>{}};
        }
      }
    }
    Task<std::pair<RecvStatus, std::optional<T>>> recv_for(std::chrono::steady_clock::duration d) {
      return recv_until(std::chrono::steady_clock::now() + d);
    }
    Task<std::optional<T>> recv() {
      auto [status, value] = co_await recv_until(std::chrono::steady_clock::time_point::max());
      co_return std::move(value);
    }

   private:
    std::shared_ptr<State> s_;
  };

  static std::pair<Sender, Receiver> make(const asio::any_io_executor& ex) {
    auto s = std::make_shared<State>(ex);
    return {Sender(s), Receiver(s)};
  }
};

// Unbounded multi-producer, single-consumer queue. It closes once every sender is gone.
template <class T>
class UnboundedQueue {
  struct State {
    explicit State(const asio::any_io_executor& ex) : signal(ex, 1) {}
    std::mutex m;
    std::deque<T> items;
    // Counts live Sender objects, not sends; the one built in make brings it to 1.
    size_t senders = 0;
    bool receiver_alive = true;
    detail::Signal signal;
  };

 public:
  class Sender {
   public:
    Sender() = default;
    explicit Sender(std::shared_ptr<State> s) : s_(std::move(s)) { acquire(); }
    Sender(const Sender& o) : s_(o.s_) { acquire(); }
    // Takes over o's count along with its state, so nothing is added here, and the emptied o
    // subtracts nothing later.
    Sender(Sender&& o) noexcept : s_(std::move(o.s_)) {}
    // The by-value parameter has its own count already; after the swap it carries the old state
    // away, and its destructor lowers that count.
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
      // Wakes for each sender that goes, not just the last; a receiver that finds the count above
      // zero waits again.
      detail::wake(s_->signal);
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
      detail::wake(s_->signal);
      return true;
    }
    explicit operator bool() const { return static_cast<bool>(s_); }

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
    // Drops what is queued and makes later sends return false. s_ stays set, so a second close
    // just repeats this.
    void close() {
      if (!s_) return;
      std::lock_guard lk(s_->m);
      s_->receiver_alive = false;
      s_->items.clear();
    }

    // The next item, or none once the queue is closed and empty.
    Task<std::optional<T>> recv() {
      for (;;) {
        {
          std::lock_guard lk(s_->m);
          // Items come before the sender check, so what was sent before the last sender left is
          // still delivered.
          if (!s_->items.empty()) {
            std::optional<T> v(std::move(s_->items.front()));
            s_->items.pop_front();
            co_return v;
          }
          if (s_->senders == 0) co_return std::nullopt;
        }
        co_await detail::wait_signal(s_->signal);
      }
    }
    // Value, Closed (every sender gone and nothing left) or Timeout. A wait that runs out never
    // takes an item, so nothing is lost to a timer.
    Task<std::pair<RecvStatus, std::optional<T>>> recv_until(std::chrono::steady_clock::time_point deadline) {
      // The frame keeps its own share of the state, so moving the receiver away during the wait
      // leaves it valid.
      auto s = s_;
      for (;;) {
        {
          std::lock_guard lk(s->m);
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
          std::lock_guard lk(s->m);
          // Gives Timeout only when there is still nothing to report; an item or a close that came
          // in meanwhile sends the loop round once more to return it.
          if (s->items.empty() && s->senders != 0)
            co_return std::pair{RecvStatus::Timeout, std::optional<T>{}};
        }
      }
    }
    // Takes every item available now (possibly none) without waiting.
    std::deque<T> drain() {
      // A wake-up may stay behind in the channel; the next recv then makes one extra pass before
      // it really waits.
      std::lock_guard lk(s_->m);
      return std::exchange(s_->items, {});
    }
    bool closed() const {
      std::lock_guard lk(s_->m);
      return s_->senders == 0 && s_->items.empty();
    }

   private:
    std::shared_ptr<State> s_;
  };

  static std::pair<Sender, Receiver> make(const asio::any_io_executor& ex) {
    auto s = std::make_shared<State>(ex);
    return {Sender(s), Receiver(s)};
  }
};

}  // namespace brontal
