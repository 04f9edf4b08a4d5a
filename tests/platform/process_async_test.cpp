#include <chrono>
#include <cstdio>
#include <future>
#include <thread>

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include "platform/process_async.hpp"
#include "support/run_task.hpp"

namespace brontal::platform {
namespace {

using namespace std::chrono_literals;
using test::run_on;

SpawnOptions sh(const std::string& script) {
  SpawnOptions o;
  o.program = "/bin/sh";
  o.args = {"-c", script};
  return o;
}

TEST(CaptureAsync, OutputsAndEndings) {
  Runtime rt(2, 1);
  struct Case {
    const char* name;
    std::string script;
    bool exited;
    int code_or_signal;
    std::size_t out_size;
    std::string err;
  } cases[] = {
      {"both outputs and a status", "printf out; printf err >&2; exit 3", true, 3, 3, "err"},
      // More than a pipe holds on both at once: neither may stall the other.
      {"large outputs", "head -c 300000 /dev/zero; head -c 200000 /dev/zero >&2", true, 0, 300000, ""},
      {"ended by a signal", "kill -TERM $$", false, SIGTERM, 0, ""},
  };
  for (const auto& c : cases) {
    auto r = run_on(rt, run_capture_async(sh(c.script)));
    ASSERT_TRUE(r) << c.name << ": " << r.error();
    EXPECT_EQ(r->exited, c.exited) << c.name;
    EXPECT_EQ(c.exited ? r->exit_code : r->term_signal, c.code_or_signal) << c.name;
    EXPECT_EQ(r->out.size(), c.out_size) << c.name;
    if (c.out_size == 300000) {
      EXPECT_EQ(r->err.size(), 200000u) << c.name;
    } else {
      EXPECT_EQ(r->err, c.err) << c.name;
    }
  }
  auto missing = run_on(rt, run_capture_async(SpawnOptions{.program = "/no/such/program"}));
  EXPECT_FALSE(missing);
}

// On expiry the whole group goes; a process of another session that still holds the pipes does
// not keep the run waiting.
TEST(CaptureAsync, LimitKillsTheGroupAndStopsWaiting) {
  Runtime rt(2, 1);
  char dir[] = "/tmp/capture-XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  std::string pidfile = std::string(dir) + "/pid";
  auto started = std::chrono::steady_clock::now();
  auto r = run_on(rt, run_capture_async(sh("setsid sh -c 'echo $$ > " + pidfile + "; exec sleep 30' & sleep 30"), 200ms));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "timeout");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  if (FILE* f = std::fopen(pidfile.c_str(), "r")) {
    int pid = 0;
    if (std::fscanf(f, "%d", &pid) == 1 && pid > 0) ::kill(pid, SIGKILL);
    std::fclose(f);
  }
  std::remove(pidfile.c_str());
  ::rmdir(dir);
}

// The wait holds no thread of the blocking pool: with its only thread busy, a run still ends.
TEST(CaptureAsync, WaitsWithoutThePool) {
  Runtime rt(2, 1);
  Runtime::set_current(&rt);
  std::promise<void> release;
  auto busy = release.get_future().share();
  asio::post(rt.blocking_pool(), [busy] { busy.wait(); });
  auto r = run_on(rt, run_capture_async(sh("printf done")));
  release.set_value();
  Runtime::set_current(nullptr);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->out, "done");
}

}  // namespace
}  // namespace brontal::platform
