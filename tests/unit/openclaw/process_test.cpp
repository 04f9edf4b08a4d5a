// Gateway start edge cases that need no staged gateway: this test program has no resource
// directory next to it.
#include <algorithm>
#include <regex>

#include <gtest/gtest.h>

#include "common/fs.hpp"
#include "common/json.hpp"
#include "openclaw/gateway_protocol.hpp"
#include "openclaw/manager.hpp"
#include "support/doubles/doubles.hpp"
#include "support/log_capture.hpp"
#include "support/run_task.hpp"
#include "support/temp_home.hpp"

namespace brontal::openclaw {
namespace {

// SetUp registers the address of rt_ as the current runtime, and TearDown clears it before the
// member is destroyed. rt_ is declared last, so it goes first, while the doubles and the temporary
// home still exist.
class GatewayStart : public ::testing::Test {
 protected:
  void SetUp() override { Runtime::set_current(&rt_); }
  void TearDown() override { Runtime::set_current(nullptr); }
  test::TempHome home_;
  test::UtilDoubles doubles_;
  Runtime rt_{2, 1};
};

TEST_F(GatewayStart, WithoutRuntimeTheFallbackIsNamedAndNothingIsWritten) {
  // A precondition: with a Node binary in that place, start would get past the check under test.
  ASSERT_FALSE(path_exists(get_resource_dir() / "node" / "bin" / "node"));
  OpenClawManager m(home_.data_dir());
  auto r = test::run_on(rt_, m.start(30889));
  ASSERT_FALSE(r);
  // The error names the last place looked at, node-macos-arm64, and not the node directory that is
  // tried first.
  EXPECT_EQ(r.error(), "Node runtime not found: " + path_text(get_resource_dir() / "node-macos-arm64" / "bin" / "node"));
  // The runtime check comes before the config is written, so a failed start leaves no file behind.
  EXPECT_FALSE(path_exists(home_.data_dir() / ".openclaw.json"));
  EXPECT_FALSE(m.get_pid());
}

TEST_F(GatewayStart, UserConfigWriterOverwriteFlag) {
  auto path = home_.data_dir() / ".openclaw.json";
  {
    test::LogCapture logs;
    // The writer is static and gets no path; it has to find the data directory of the temporary
    // home by itself.
    auto r = test::run_on(rt_, OpenClawManager::write_user_config_with_model("p", "m", "n", "k", "u", true));
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(path_exists(path));
    EXPECT_TRUE(logs.contains("[OpenClaw] Config updated at: \"" + path_text(path) + "\""));
  }
  {
    // With the flag off, an existing file is kept byte for byte, its content is not merged, and
    // the skip message is the one thing logged.
    ASSERT_TRUE(write_file_atomic(path, "{\"keep\":true}"));
    test::LogCapture logs;
    auto r = test::run_on(rt_, OpenClawManager::write_user_config_with_model("p", "m", "n", "k", "u", false));
    ASSERT_TRUE(r);
    EXPECT_EQ(read_file(path).value_or(""), "{\"keep\":true}");
    EXPECT_EQ(logs.messages(), std::vector<std::string>{"[OpenClaw] Config already exists, skipping write_user_config"});
  }
}

TEST_F(GatewayStart, AnUnreadableConfigIsMovedAsideBeforeItIsReplaced) {
  auto path = home_.data_dir() / ".openclaw.json";
  struct Case {
    std::string old;
    bool moved;
  };
  // A torn text, a JSON value that is no object and an empty file all count as unreadable. The
  // last case does read, so it is updated in place and keeps its channels.
  const Case cases[] = {
      {R"({"channels":{"feishu":{"appId":"a"}},"tools":{"x":1},"gateway":{"au)", true},  // torn
      {"[1]", true},
      {"", true},
      {R"({"channels":{"feishu":{"appId":"a"}}})", false},
  };
  ASSERT_TRUE(create_dirs(home_.data_dir()));
  std::vector<std::string> moved;
  for (const auto& c : cases) {
    ASSERT_TRUE(write_file_atomic(path, c.old));
    test::LogCapture logs;
    auto r = test::run_on(rt_, OpenClawManager::write_user_config_with_model("p", "m", "n", "k", "u", true));
    ASSERT_TRUE(r) << r.error();
    auto now = parse_json(read_file(path).value_or(""));
    ASSERT_TRUE(now && now->contains("gateway")) << c.old;
    auto msgs = logs.messages();
    bool logged = std::any_of(msgs.begin(), msgs.end(),
                              [](const std::string& m) { return m.starts_with("[OpenClaw] Unreadable config moved to "); });
    EXPECT_EQ(logged, c.moved) << c.old;
    if (c.moved) moved.push_back(c.old);
    else EXPECT_EQ((*now)["channels"]["feishu"]["appId"], "a");
  }
  const std::regex timed("\\.openclaw\\.json\\.corrupt-[0-9]{8}T[0-9]{6}Z(-[0-9]+)?");
  std::vector<std::string> kept;
  for (const auto& p : test::paths_starting_with(home_.data_dir(), ".openclaw.json.corrupt-")) {
    EXPECT_TRUE(std::regex_match(p.filename().string(), timed)) << p;
    // The "?" keeps a copy that cannot be read from passing as the empty one, which is a
    // legitimate case here.
    kept.push_back(read_file(p).value_or("?"));
  }
  // Both lists are sorted because directory order need not follow the order of the cases. Equality
  // then means that each unreadable text was kept exactly once and the readable one was not
  // copied.
  std::sort(kept.begin(), kept.end());
  std::sort(moved.begin(), moved.end());
  EXPECT_EQ(kept, moved);
}

TEST_F(GatewayStart, ApprovalNeedsTheRuntime) {
  // Approval depends on the same Node lookup as start, so it fails with the same message before a
  // device can be approved.
  auto r = test::run_on(rt_, OpenClawManager::approve_device("req-1"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("Node runtime not found: ", 0), 0u) << r.error();
}

}  // namespace
}  // namespace brontal::openclaw
