#pragma once
// Runs one task on a run time from a test thread and returns its value (or rethrows).
#include <exception>
#include <future>

#include "common/runtime.hpp"

namespace brontal::test {

template <class T>
T run_on(Runtime& rt, Task<T> task) {
  std::promise<T> p;
  auto f = p.get_future();
  asio::co_spawn(rt.executor(), std::move(task), [&p](std::exception_ptr e, T v) {
    if (e) p.set_exception(e);
    else p.set_value(std::move(v));
  });
  return f.get();
}

}  // namespace brontal::test
