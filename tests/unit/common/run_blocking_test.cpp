#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <memory>

#include "common/runtime.hpp"

namespace brontal {
namespace {

Task<int> use_pool(std::shared_ptr<int> token, std::function<int(int)> fn) {
  // Captures with real destructors: a job destroyed twice corrupts them.
  auto job = [token, fn] { return fn(*token); };
  int first = co_await run_blocking(job);
  // Named: g++ 12 destroys a lambda written inside a co_await expression twice.
  auto second = [token, fn] { (void)fn(0); };
  co_await run_blocking(std::move(second));
  co_return first;
}

TEST(RunBlocking, JobsWithOwningCapturesRunOnThePoolOnce) {
  Runtime rt(2, 2);
  Runtime::set_current(&rt);
  auto token = std::make_shared<int>(20);
  auto on_pool = std::make_shared<bool>(false);
  std::function<int(int)> fn = [on_pool, &rt](int v) {
    *on_pool = rt.blocking_pool().get_executor().running_in_this_thread();
    return v + 1;
  };
  for (int i = 0; i < 20; ++i) {
    std::promise<int> p;
    auto f = p.get_future();
    asio::co_spawn(rt.executor(), use_pool(token, fn), [&p](std::exception_ptr e, int v) {
      if (e) p.set_exception(e);
      else p.set_value(v);
    });
    EXPECT_EQ(f.get(), 21);
  }
  EXPECT_TRUE(*on_pool);
  rt.shutdown();
  EXPECT_EQ(token.use_count(), 1);
  EXPECT_EQ(on_pool.use_count(), 2);  // ours and the one inside `fn`
}

}  // namespace
}  // namespace brontal
