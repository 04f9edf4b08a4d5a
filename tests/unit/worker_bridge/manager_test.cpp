// The registry's creation from the gateway configuration and its bound on sessions.
#include "worker_bridge/manager.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/async_sync.hpp"
#include "support/log_capture.hpp"
#include "support/run_task.hpp"
#include "support/temp_home.hpp"

namespace brontal::worker_bridge {
namespace {

class WorkerBridgeManagerTest : public ::testing::Test {
 protected:
  void SetUp() override { Runtime::set_current(&rt); }
  void TearDown() override {
    rt.shutdown();
    Runtime::set_current(nullptr);
  }

  websocket::OutboundSender sender() {
    queues.push_back(std::make_shared<websocket::OutboundQueue>(rt.executor()));
    return websocket::OutboundSender(queues.back());
  }

  std::filesystem::path config(const std::string& text) {
    auto path = home.path() / ".openclaw.json";
    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // file is complete before its path is handed out.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    return path;
  }

  NodeBridgeOptions options() {
    NodeBridgeOptions o;
    o.data_dir = home.path();
    return o;
  }

  Runtime rt{2, 1};
  test::TempHome home;
  std::vector<std::shared_ptr<websocket::OutboundQueue>> queues;
};

// A token of spaces, a number and an absent token all give the same error as an empty
// configuration, so only a text with something left after trimming creates a manager.
TEST_F(WorkerBridgeManagerTest, CreationReadsTheTrimmedGatewayToken) {
  auto missing_path = home.path() / ".openclaw.json";
  struct Case {
    const char* text;        // nullptr: no file
    std::string want_error;  // empty: created
  } cases[] = {
      {nullptr, "Failed to read OpenClaw config " + missing_path.string() + ": "},
      {"{not json", "Failed to parse OpenClaw config " + missing_path.string() + ": "},
      {R"({})", "Missing gateway.auth.token in OpenClaw config " + missing_path.string()},
      {R"({"gateway":{"auth":{"token":"   "}}})",
       "Missing gateway.auth.token in OpenClaw config " + missing_path.string()},
      {R"({"gateway":{"auth":{"token":42}}})",
       "Missing gateway.auth.token in OpenClaw config " + missing_path.string()},
      {R"({"gateway":{"auth":{"password":"pw"}}})",
       "Missing gateway.auth.token in OpenClaw config " + missing_path.string()},
      {R"({"gateway":{"auth":{"token":" tk "}}})", ""},
  };
  for (const auto& c : cases) {
    // Clears the file of the row before, which the row without a file depends on. Removing a file
    // that does not exist is not an error.
    std::filesystem::remove(missing_path);
    if (c.text) config(c.text);
    auto made = WorkerBridgeManager::create_from_config(missing_path, sender(), options());
    if (c.want_error.empty()) {
      EXPECT_TRUE(made) << (made ? "" : made.error());
      continue;
    }
    ASSERT_FALSE(made) << (c.text ? c.text : "no file");
    // rfind with position 0 is a prefix test: the read and parse errors go on after the colon with
    // details that the table leaves open.
    EXPECT_EQ(made.error().rfind(c.want_error, 0), 0u) << made.error();
  }
}

TEST_F(WorkerBridgeManagerTest, SessionsAreCappedAndNoneIsMadeAfterShutDown) {
  test::LogCapture log;
  auto made =
      WorkerBridgeManager::create_from_config(config(R"({"gateway":{"auth":{"token":"tk"}}})"), sender(), options());
  ASSERT_TRUE(made);
  auto manager = *made;
  auto get = [&](std::uint64_t id) { return test::run_on(rt, manager->get_or_create_session(id)); };

  for (std::uint64_t id = 1; id <= kMaxWorkerSessions; ++id) ASSERT_TRUE(get(id)) << id;
  EXPECT_EQ(get(7), get(7)) << "one session per id";
  EXPECT_EQ(get(7)->device_id(), 7u);
  EXPECT_EQ(get(1000), nullptr) << "past the cap";
  EXPECT_TRUE(log.contains("[worker-bridge] hello from worker 1000 ignored: 64 worker sessions already open"));
  EXPECT_TRUE(get(kMaxWorkerSessions)) << "known ids stay reachable at the cap";

  auto spare =
      WorkerBridgeManager::create_from_config(config(R"({"gateway":{"auth":{"token":"tk"}}})"), sender(), options());
  ASSERT_TRUE(spare);
  test::run_on(rt, [](std::shared_ptr<WorkerBridgeManager> m) -> Task<int> {
    co_await m->shut_down("signed out");
    co_return 0;
  }(*spare));
  EXPECT_EQ(test::run_on(rt, (*spare)->get_or_create_session(1)), nullptr);
  (*spare)->set_gateway_connected();
  EXPECT_FALSE(test::run_on(rt, (*spare)->gateway_connected())) << "a stopped link's bridge stays down";
}

// The cap counts open sessions: workers that said goodbye make room for others.
TEST_F(WorkerBridgeManagerTest, TheCapCountsOpenSessionsNotSuspendedOnes) {
  test::LogCapture log;
  auto made =
      WorkerBridgeManager::create_from_config(config(R"({"gateway":{"auth":{"token":"tk"}}})"), sender(), options());
  ASSERT_TRUE(made);
  auto manager = *made;
  auto get = [&](std::uint64_t id) { return test::run_on(rt, manager->get_or_create_session(id)); };
  auto bye = [&](std::uint64_t id) {
    json message = {{"type", "worker_node_bye"}, {"source_device_id", id}};
    test::run_on(rt, [](std::shared_ptr<WorkerBridgeManager> m, json msg) -> Task<int> {
      co_await m->handle_gateway_message(msg);
      co_return 0;
    }(manager, std::move(message)));
  };

  for (std::uint64_t id = 1; id <= kMaxWorkerSessions; ++id) ASSERT_TRUE(get(id)) << id;
  for (std::uint64_t id = 1; id <= kMaxWorkerSessions; ++id) bye(id);
  // Every worker has gone: new ones join.
  for (std::uint64_t id = 101; id < 101 + kMaxWorkerSessions; ++id) ASSERT_TRUE(get(id)) << id;
  EXPECT_EQ(get(1000), nullptr);
  // A suspended worker coming back counts like a new one.
  EXPECT_EQ(get(1), nullptr);
  EXPECT_TRUE(log.contains("[worker-bridge] hello from worker 1 ignored: 64 worker sessions already open"));
  bye(101);
  auto back = get(1);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->device_id(), 1u);
}

}  // namespace
}  // namespace brontal::worker_bridge
