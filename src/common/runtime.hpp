#pragma once
// The asynchronous run time: one io_context run by worker threads (never the main thread)
// and a separate pool for blocking work. Every task of the application runs here.
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <type_traits>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/result.hpp"

namespace brontal {

namespace asio = boost::asio;
using Executor = asio::io_context::executor_type;

template <class T>
using Task = asio::awaitable<T>;
template <class T = void>
using AsyncResult = asio::awaitable<Result<T>>;

class Runtime {
 public:
  explicit Runtime(unsigned workers = 4, unsigned blocking_threads = 4);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  Executor executor() { return ioc_.get_executor(); }
  asio::io_context& io_context() { return ioc_; }
  asio::thread_pool& blocking_pool() { return pool_; }

  // Starts a detached task; an exception escaping it is logged and stops the gateway first,
  // like a panic on any thread.
  void spawn(Task<void> task);

  // Stops the workers after the queued work is abandoned; used at process end and in tests.
  void shutdown();

  // The process-wide run time; set by whoever created it (the entry points, the tests).
  static Runtime& current();
  static Runtime* try_current();
  static void set_current(Runtime* rt);

 private:
  asio::io_context ioc_;
  asio::executor_work_guard<Executor> guard_;
  asio::thread_pool pool_;
  std::vector<std::thread> threads_;
  bool stopped_ = false;
};

// Called when an exception escapes a task or a thread: the panic path. Set by the app.
using PanicHook = void (*)(const char* where, const char* what);
void set_panic_hook(PanicHook hook);
void report_panic(const char* where, const char* what) noexcept;

// Starts a detached task on `ex`; an exception escaping it is reported as a panic in `where`.
void spawn_detached(const asio::any_io_executor& ex, Task<void> task, const char* where);

Task<void> sleep_for(std::chrono::steady_clock::duration d);

// Runs a blocking function on the pool and resumes on the calling task's executor.
template <class F>
auto run_blocking(F fn) -> Task<std::invoke_result_t<F>> {
  using R = std::invoke_result_t<F>;
  auto ex = co_await asio::this_coro::executor;
  auto& pool = Runtime::current().blocking_pool();
  if constexpr (std::is_void_v<R>) {
    // Named, not a temporary inside the co_await: g++ 12 destroys such temporaries twice.
    auto job = [fn = std::move(fn)]() mutable -> Task<void> { fn(); co_return; };
    co_await asio::co_spawn(pool, std::move(job), asio::use_awaitable);
    co_await asio::post(ex, asio::use_awaitable);
    co_return;
  } else {
    auto job = [fn = std::move(fn)]() mutable -> Task<R> { co_return fn(); };
    R out = co_await asio::co_spawn(pool, std::move(job), asio::use_awaitable);
    co_await asio::post(ex, asio::use_awaitable);
    co_return out;
  }
}

}  // namespace brontal
