#include "shell/window_close.hpp"

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>

#include <gtest/gtest.h>

namespace brontal::shell {
namespace {

// The main thread's queue, run by the test as the event loop would.
struct MainLoop {
  std::mutex mutex;
  std::condition_variable posted;
  std::deque<std::function<void()>> jobs;

  WindowClose::Post post() {
    return [this](std::function<void()> fn) {
      std::lock_guard lk(mutex);
      jobs.push_back(std::move(fn));
      posted.notify_all();
    };
  }
  // Runs the next job, waiting for it.
  void run_one() {
    std::unique_lock lk(mutex);
    posted.wait(lk, [&] { return !jobs.empty(); });
    auto fn = std::move(jobs.front());
    jobs.pop_front();
    lk.unlock();
    fn();
  }
  std::size_t pending() {
    std::lock_guard lk(mutex);
    return jobs.size();
  }
};

TEST(WindowClose, TheCleanUpRunsBesideTheLoopAndTheWindowGoesAfterIt) {
  MainLoop loop;
  WindowClose close(loop.post());
  std::promise<void> stopping, release;
  auto released = release.get_future().share();
  std::vector<std::string> done;
  auto main_thread = std::this_thread::get_id();
  std::thread::id cleanup_thread;

  close.proceed(
      [&] {
        cleanup_thread = std::this_thread::get_id();
        stopping.set_value();
        released.wait();  // the gateway takes its time to stop
        done.push_back("gateway stopped");
      },
      [&] { done.push_back("window gone"); });
  // A second close request while the first is under way changes nothing.
  close.proceed([&] { done.push_back("second clean-up"); }, [&] { done.push_back("second close"); });

  stopping.get_future().wait();
  // The loop is free while the gateway stops: it can paint, and the window is still there.
  loop.post()([&] { done.push_back("painted"); });
  loop.run_one();
  EXPECT_TRUE(close.proceeding());
  EXPECT_EQ(done, std::vector<std::string>{"painted"});

  release.set_value();
  loop.run_one();
  EXPECT_EQ(done, (std::vector<std::string>{"painted", "gateway stopped", "window gone"}));
  EXPECT_NE(cleanup_thread, main_thread);
  close.wait();
  EXPECT_EQ(loop.pending(), 0u);
}

TEST(WindowClose, AFailingCleanUpStillClosesTheWindow) {
  MainLoop loop;
  WindowClose close(loop.post());
  bool gone = false;
  close.proceed([] { throw std::runtime_error("stop failed"); }, [&] { gone = true; });
  loop.run_one();
  EXPECT_TRUE(gone);
}

TEST(WindowClose, WaitingAfterTheLoopEndedLetsTheStopFinish) {
  MainLoop loop;
  bool stopped = false;
  {
    WindowClose close(loop.post());
    EXPECT_FALSE(close.proceeding());
    close.proceed(
        [&] {
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
          stopped = true;
        },
        [] {});
    // The loop never runs the posted close; leaving the scope waits for the clean-up.
  }
  EXPECT_TRUE(stopped);
  EXPECT_EQ(loop.pending(), 1u);
}

}  // namespace
}  // namespace brontal::shell
