/*
 * Checks the mutex, one-shot channel and queue that coroutines use to wait for one another.
 * Coroutines run on a real run time, and most results come back to the test thread through run_on
 * as plain values.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "common/async_sync.hpp"
#include "support/run_task.hpp"

namespace brontal {
namespace {

using namespace std::chrono_literals;

using test::run_on;

// inside counts the current holders and max_inside keeps the highest count seen, so any overlap
// leaves it above 1.
struct Counters {
  std::atomic<int> inside{0}, max_inside{0}, done{0};
};

// Coroutine lambdas must not capture: the captures die with the lambda object.
Task<void> hold_for_a_while(AsyncMutex& mutex, Counters& c) {
  auto g = co_await mutex.lock();
  int now = ++c.inside;
  c.max_inside = std::max(c.max_inside.load(), now);
  co_await sleep_for(5ms);
  --c.inside;
  ++c.done;
}

TEST(AsyncSync, MutexSerialisesHoldersAcrossWaits) {
  Runtime rt(4, 2);
  AsyncMutex mutex;
  Counters c;
  for (int i = 0; i < 8; ++i) rt.spawn(hold_for_a_while(mutex, c));
  // Polls for about two seconds at least before giving up; eight holders of 5 ms each need about
  // 40 ms.
  for (int i = 0; i < 400 && c.done < 8; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(c.done, 8);
  EXPECT_EQ(c.max_inside, 1);
}

TEST(AsyncSync, OneshotValueClosedAndTimeout) {
  Runtime rt(2, 1);
  auto got = run_on(rt, []() -> Task<int> {
    auto [tx, rx] = Oneshot<int>::make(co_await asio::this_coro::executor);
    // Sent before anyone receives, so the value has to be stored until recv asks for it.
    tx.send(7);
    auto v = co_await rx.recv();
    co_return v.value_or(-1);
  }());
  EXPECT_EQ(got, 7);
  auto closed = run_on(rt, []() -> Task<int> {
    auto [tx, rx] = Oneshot<int>::make(co_await asio::this_coro::executor);
    { auto drop = std::move(tx); }
    // The sender was moved into the inner scope and destroyed there, so the wait ends as Closed,
    // not after the full second.
    auto [status, v] = co_await rx.recv_for(1s);
    co_return static_cast<int>(status);
  }());
  EXPECT_EQ(closed, static_cast<int>(RecvStatus::Closed));
  auto timeout = run_on(rt, []() -> Task<int> {
    auto [tx, rx] = Oneshot<int>::make(co_await asio::this_coro::executor);
    auto [status, v] = co_await rx.recv_for(20ms);
    co_return static_cast<int>(status);
  }());
  EXPECT_EQ(timeout, static_cast<int>(RecvStatus::Timeout));
}

TEST(AsyncSync, QueueKeepsOrderAndClosesWithLastSender) {
  Runtime rt(4, 1);
  auto sum = run_on(rt, []() -> Task<long> {
    auto [tx, rx] = UnboundedQueue<int>::make(co_await asio::this_coro::executor);
    std::thread producer([tx = std::move(tx)]() mutable {
      for (int i = 0; i < 10000; ++i) tx.send(i);
      // Resetting the last sender closes the queue; recv then gives an empty result and ends the
      // loop below.
      tx.reset();
    });
    long s = 0;
    int expect = 0;
    while (auto v = co_await rx.recv()) {
      if (*v != expect++) co_return -1;
      s += *v;
    }
    producer.join();
    co_return s;
  }());
  // The numbers 0 to 9999 add up to 49,995,000.
  EXPECT_EQ(sum, 10000L * 9999 / 2);
}

// A timed wait that runs out leaves the queue as it was; an item sent later is still received.
TEST(AsyncSync, QueueTimedWaitNeverLosesAnItem) {
  Runtime rt(4, 1);
  auto got = run_on(rt, []() -> Task<std::vector<int>> {
    auto [tx, rx] = UnboundedQueue<int>::make(co_await asio::this_coro::executor);
    std::vector<int> seen;
    auto [first, none] = co_await rx.recv_until(std::chrono::steady_clock::now() + 10ms);
    seen.push_back(static_cast<int>(first));
    std::thread late([&tx] {
      std::this_thread::sleep_for(20ms);
      tx.send(7);
    });
    auto [second, v] = co_await rx.recv_until(std::chrono::steady_clock::now() + 5s);
    // The thread uses tx by reference, so it is joined before tx is reset.
    late.join();
    seen.push_back(static_cast<int>(second));
    seen.push_back(v.value_or(-1));
    tx.reset();
    auto [third, after] = co_await rx.recv_until(std::chrono::steady_clock::now() + 5s);
    seen.push_back(static_cast<int>(third));
    co_return seen;
  }());
  EXPECT_EQ(got, (std::vector<int>{static_cast<int>(RecvStatus::Timeout), static_cast<int>(RecvStatus::Value), 7,
                                   static_cast<int>(RecvStatus::Closed)}));
}

}  // namespace
}  // namespace brontal
