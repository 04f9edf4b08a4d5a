/*
 * Exercises the pidfile text and its parser, the parser for lsof output, the resource path helpers
 * and the stop routes that find no process to end. The tests call a manager built on a data
 * directory, or the free functions directly, and none of them starts a gateway. The stop tests
 * judge the route taken by the exact list of log messages, so wording and order both count.
 */
#include <chrono>

#include <gtest/gtest.h>
#include <unistd.h>

#include "common/fs.hpp"
#include "openclaw/child_process.hpp"
#include "openclaw/gateway_protocol.hpp"
#include "openclaw/manager.hpp"
#include "support/doubles/doubles.hpp"
#include "support/log_capture.hpp"
#include "support/temp_home.hpp"

namespace brontal::openclaw {
namespace {

using test::LogCapture;
using test::TempHome;
using test::UtilDoubles;

TEST(Pidfile, WritesTheFourMembersInOrderWithoutFinalNewline) {
  TempHome home;
  OpenClawManager m(home.data_dir());
  std::filesystem::create_directories(home.data_dir());
  ASSERT_TRUE(m.write_pidfile({4242, "9f0c2b4e-1d2a-4c3b-8e7f-0a1b2c3d4e5f", 1700000000123, "/opt/R/openclaw/openclaw.mjs"}));
  auto text = read_file(home.data_dir() / gateway::kPidfileName);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            "{\n  \"pid\": 4242,\n  \"marker\": \"9f0c2b4e-1d2a-4c3b-8e7f-0a1b2c3d4e5f\",\n"
            "  \"started_at_ms\": 1700000000123,\n  \"entry\": \"/opt/R/openclaw/openclaw.mjs\"\n}");
  // Removed while m is still alive: its destructor runs another stop, as the ManagerStop test
  // below shows, and no record naming the made-up pid 4242 should be left by then.
  m.remove_pidfile(home.data_dir() / gateway::kPidfileName);
}

TEST(Pidfile, WriteFailureNamesThePath) {
  OpenClawManager m("/nonexistent-dir-for-pidfile");
  auto r = m.write_pidfile({1, "m", 2, "e"});
  ASSERT_FALSE(r);
  // rfind with position 0 is a starts-with check; the system's own error text after the colon is
  // left open.
  EXPECT_EQ(r.error().rfind("Failed to write pidfile /nonexistent-dir-for-pidfile/openclaw-gateway.pid.json: ", 0), 0u)
      << r.error();
}

TEST(Pidfile, ReadingForms) {
  struct Case {
    const char* text;
    bool ok;
    std::uint32_t pid;
  };
  // An array is read by position: pid, marker, start time, entry. Unknown members are ignored, but
  // a missing or repeated one is refused. 4294967296 is 2^32, one past what a 32-bit pid can hold.
  const Case cases[] = {
      {R"({"pid":7,"marker":"m","started_at_ms":5,"entry":"e"})", true, 7},
      {R"({"entry":"e","started_at_ms":5,"marker":"m","pid":8,"extra":[1]})", true, 8},
      {R"([9,"m",5,"e"])", true, 9},
      {R"({"pid":7,"marker":"m","started_at_ms":5})", false, 0},           // no entry
      {R"({"pid":7,"pid":8,"marker":"m","started_at_ms":5,"entry":"e"})", false, 0},  // twice
      {R"({"pid":-1,"marker":"m","started_at_ms":5,"entry":"e"})", false, 0},
      {R"({"pid":4294967296,"marker":"m","started_at_ms":5,"entry":"e"})", false, 0},
      {R"({"pid":"7","marker":"m","started_at_ms":5,"entry":"e"})", false, 0},
      {R"([9,"m",5])", false, 0},
      {"not json", false, 0},
      {"", false, 0},
  };
  for (const auto& c : cases) {
    auto r = parse_managed_process_record(c.text);
    EXPECT_EQ(r.has_value(), c.ok) << c.text;
    if (r && c.ok) {
      EXPECT_EQ(r->pid, c.pid) << c.text;
    }
  }
}

TEST(Lsof, OutputParsing) {
  struct Case {
    const char* out;
    std::vector<std::uint32_t> pids;
  };
  // Results come back sorted and without repeats, so 123, 45, 123 gives {45, 123}. A line that is
  // no plain 32-bit number is dropped alone: "12x" and "-3" vanish, "+8" counts as 8, and broken
  // UTF-8 does not spoil the 5 after it.
  const Case cases[] = {
      {"123\n45\n123\n", {45, 123}},
      {"  77 \r\n\n+8\r\nabc\n-3\n", {8, 77}},
      {"99", {99}},
      {"\n\n", {}},
      {"4294967296\n12x\n", {}},
      {"\xff\xfe\n5\n", {5}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_lsof_pids(c.out), c.pids) << c.out;
}

TEST(Layout, PathsHangOffTheResourceDirectory) {
  auto r = get_resource_dir();
  EXPECT_EQ(r.filename(), "Resources");
  char buf[4096];
  auto n = ::readlink("/proc/self/exe", buf, sizeof buf);
  ASSERT_GT(n, 0);
  // readlink does not end the buffer with a zero byte, so the length must come from n.
  std::filesystem::path exe(std::string(buf, static_cast<size_t>(n)));
  EXPECT_EQ(r, exe.parent_path().parent_path() / "Resources");
#ifndef BRONTAL_DEV_GATEWAY_DIR
  EXPECT_EQ(get_openclaw_project_dir(), r / "openclaw");
#endif
  EXPECT_EQ(get_extensions_dir(), get_openclaw_project_dir() / "dist" / "extensions");
  if (!path_exists(r / "node" / "bin" / "node")) {
    EXPECT_EQ(get_node_path(), r / "node-macos-arm64" / "bin" / "node");
  }
}

TEST(ManagerStop, WithoutChildOrPidfile) {
  TempHome home;
  UtilDoubles d;
  LogCapture logs;
  {
    // The inner scope destroys m before the log is compared: the first message comes from the call
    // to stop, the other two from the destructor.
    OpenClawManager m(home.data_dir());
    EXPECT_TRUE(m.stop());
    EXPECT_FALSE(m.get_pid());
  }
  EXPECT_EQ(logs.messages(), (std::vector<std::string>{"[OpenClaw] No process to stop", "[OpenClaw] OpenClawManager drop",
                                                       "[OpenClaw] No process to stop"}));
}

TEST(ManagerStop, StopOpenClawWithEmptyState) {
  TempHome home;
  UtilDoubles d;
  LogCapture logs;
  OpenClawState state;
  EXPECT_TRUE(stop_openclaw(state));
  EXPECT_EQ(logs.messages(), (std::vector<std::string>{"[OpenClaw] No manager in state, trying pidfile fallback",
                                                       "[OpenClaw] No managed pidfile process found"}));
}

}  // namespace
}  // namespace brontal::openclaw
