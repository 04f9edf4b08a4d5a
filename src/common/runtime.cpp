/*
 * Runs coroutines on worker threads that share one io_context and turns exceptions escaping a
 * worker loop or a detached task into a single panic report. Construction starts the workers;
 * shutdown stops and joins them, and the destructor calls it too. The process-wide pointer is set
 * separately, and current() terminates the process until that is done.
 */
#include "common/runtime.hpp"

#include <atomic>
#include <cstdio>
#include <exception>

#include <pthread.h>

#include <boost/asio/detached.hpp>

namespace brontal {
namespace {
std::atomic<Runtime*> g_current{nullptr};
std::atomic<PanicHook> g_panic_hook{nullptr};
}  // namespace

void set_panic_hook(PanicHook hook) { g_panic_hook.store(hook); }

void report_panic(const char* where, const char* what) noexcept {
  if (auto hook = g_panic_hook.load()) {
    hook(where, what);
  } else {
    std::fprintf(stderr, "panic in %s: %s\n", where, what);
  }
}

Runtime::Runtime(unsigned workers, unsigned blocking_threads)
    : guard_(asio::make_work_guard(ioc_)), pool_(blocking_threads ? blocking_threads : 1) {
  if (workers < 2) workers = 2;
  for (unsigned i = 0; i < workers; ++i) {
    threads_.emplace_back([this] {
      pthread_setname_np(pthread_self(), "brontal-rt");
      // A handler's exception leaves run(), which may be called again without a restart, so the
      // loop puts this worker back to work. The work guard keeps run() from returning merely
      // because the queue is empty.
      for (;;) {
        try {
          ioc_.run();
          return;
        } catch (const std::exception& e) {
          report_panic("runtime worker", e.what());
        } catch (...) {
          report_panic("runtime worker", "unknown exception");
        }
      }
    });
  }
}

Runtime::~Runtime() {
  shutdown();
  // Cleared only if it still points here, so a run time installed later stays in place.
  if (g_current.load() == this) g_current.store(nullptr);
}

void Runtime::shutdown() {
  if (stopped_) return;
  stopped_ = true;
  guard_.reset();
  ioc_.stop();
  pool_.stop();
  for (auto& t : threads_)
    if (t.joinable()) t.join();
  pool_.join();
}

void Runtime::spawn(Task<void> task) { spawn_detached(ioc_.get_executor(), std::move(task), "task"); }

void spawn_detached(const asio::any_io_executor& ex, Task<void> task, const char* where) {
  // The exception pointer is null when the task ends normally. `where` is kept as a bare pointer,
  // so its text must outlive the task.
  asio::co_spawn(ex, std::move(task), [where](std::exception_ptr e) {
    if (!e) return;
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      report_panic(where, ex.what());
    } catch (...) {
      report_panic(where, "unknown exception");
    }
  });
}

Runtime& Runtime::current() {
  Runtime* rt = g_current.load();
  if (!rt) {
    std::fprintf(stderr, "no run time installed\n");
    std::terminate();
  }
  return *rt;
}
Runtime* Runtime::try_current() { return g_current.load(); }
void Runtime::set_current(Runtime* rt) { g_current.store(rt); }

Task<void> sleep_for(std::chrono::steady_clock::duration d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(asio::use_awaitable);
}

}  // namespace brontal
