/*
 * Checks that an uncaught exception and a reported panic both run the pidfile stop before the
 * panic message is printed. Each statement runs in a child process, so its logger and hook do not
 * reach the other tests.
 */
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include "app/lifecycle.hpp"
#include "common/runtime.hpp"
#include "support/temp_home.hpp"

namespace brontal::app {
namespace {

// The pidfile stop comes first, the panic message after it, on whichever thread panicked.
void log_to_stderr() { spdlog::set_default_logger(std::make_shared<spdlog::logger>("t", std::make_shared<spdlog::sinks::stderr_sink_mt>())); }

TEST(PanicHookDeathTest, EscapedExceptionStopsThePidfileGatewayBeforeThePreviousHookPrints) {
  // A fresh HOME holds no pidfile, hence the expected "No managed" line.
  test::TempHome home;
  EXPECT_DEATH(
      {
        log_to_stderr();
        install_panic_hook();
        std::thread([] { throw std::runtime_error("boom on a thread"); }).join();
      },
      "\\[App\\] \\[panic-hook\\] No managed OpenClaw pidfile process found(.|\n)*boom on a thread");
}

TEST(PanicHookDeathTest, TaskBoundaryPanicsTakeTheSamePath) {
  test::TempHome home;
  // report_panic returns, so the child ends itself; exit code 3 shows that it got that far.
  EXPECT_EXIT(
      {
        log_to_stderr();
        install_panic_hook();
        report_panic("task", "bad task");
        std::fflush(stderr);
        std::_Exit(3);
      },
      ::testing::ExitedWithCode(3),
      "\\[App\\] \\[panic-hook\\] No managed OpenClaw pidfile process found(.|\n)*panic in task: bad task");
}

}  // namespace
}  // namespace brontal::app
