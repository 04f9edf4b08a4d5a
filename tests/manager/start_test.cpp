// A gateway start by a manager that already holds a child of the test's own: it only logs the
// configuration and starts nothing.
#include <csignal>

#include <gtest/gtest.h>

#include "common/fs.hpp"
#include "openclaw/gateway_protocol.hpp"
#include "openclaw/manager.hpp"
#include "platform/process.hpp"
#include "support/doubles/doubles.hpp"
#include "support/log_capture.hpp"
#include "support/run_task.hpp"
#include "support/temp_home.hpp"

namespace brontal::openclaw {
namespace {

class GatewayStart : public ::testing::Test {
 protected:
  void SetUp() override { Runtime::set_current(&rt_); }
  void TearDown() override { Runtime::set_current(nullptr); }
  test::TempHome home_;
  test::UtilDoubles doubles_;
  Runtime rt_{2, 1};
};

TEST_F(GatewayStart, AManagerHoldingAChildOnlyLogsTheConfiguration) {
  platform::SpawnOptions o;
  o.program = "sleep";
  o.args = {"30"};
  o.new_process_group = true;
  auto sp = platform::spawn_process(o);
  ASSERT_TRUE(sp);
  doubles_.rules("kill -0 *|1||\n");  // dead by the time the manager is dropped
  OpenClawManager m(home_.data_dir());
  m.adopt_child(sp->pid);
  test::LogCapture logs;
  auto r = test::run_on(rt_, m.start(4242));
  EXPECT_TRUE(r);
  auto msgs = logs.messages();
  ASSERT_EQ(msgs.size(), 10u);
  EXPECT_EQ(msgs.front(), "========== OpenClaw Configuration ==========");
  EXPECT_EQ(msgs[1], "[config] Mode: Production");
  EXPECT_EQ(msgs[8], "[config] Callback port: 4242");
  EXPECT_EQ(msgs.back(), "============================================");
  EXPECT_FALSE(path_exists(home_.data_dir() / ".openclaw.json"));
  EXPECT_FALSE(path_exists(home_.data_dir() / gateway::kPidfileName));
  ::kill(sp->pid, SIGKILL);
}

}  // namespace
}  // namespace brontal::openclaw
