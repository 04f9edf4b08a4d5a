#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "app/lifecycle.hpp"
#include "core/paths.hpp"
#include "logger/logger.hpp"
#include "openclaw/bootstrap.hpp"
#include "openclaw/manager.hpp"
#include "openclaw_ws/ws_state.hpp"
#include "platform/system_utils.hpp"
#include "server/app_state.hpp"
#include "support/log_capture.hpp"
#include "support/recording_backend.hpp"
#include "support/temp_home.hpp"

namespace brontal::app {
namespace {

class ExitCleanup : public ::testing::Test {
 protected:
  ExitCleanup() : handle(test::make_test_handle(backend)) {
    register_shared_states(handle.states());
    // The flag is global. Left true by an earlier test, it would turn the first event of this one
    // into a logged skip.
    APP_EXIT_CLEANUP_ONCE = false;
    // Whatever a stop procedure runs, it runs doubles that only fail.
    saved_utils = platform::system_util_paths();
    std::filesystem::create_directories(tools.path());
    // Each double exits with 1 and does nothing else, so no real process is looked up or signalled
    // while a test runs.
    for (const char* name : {"kill", "ps", "lsof", "pkill", "xdg-open"}) {
      auto p = tools.path() / name;
      std::ofstream(p) << "#!/bin/sh\nexit 1\n";
      ::chmod(p.c_str(), 0755);
    }
    platform::use_system_utils_from(tools.path());
  }
  ~ExitCleanup() override {
    APP_EXIT_CLEANUP_ONCE = false;
    platform::set_system_util_paths(saved_utils);
  }
  // Both objects set HOME. The later one, home, is in force during the test; destruction in
  // reverse order first restores the path of tools and then the original value.
  test::TempHome tools;
  test::TempHome home;
  platform::SystemUtilPaths saved_utils;
  test::RecordingBackend backend;
  core::AppHandle handle;
  test::LogCapture log;
};

TEST_F(ExitCleanup, RunsOnceAtTheFirstEventAndLaterEventsOnlyLogTheSkip) {
  // The first event logs two lines, the start of the cleanup and its outcome, and the other two
  // log one skip line each, which gives the four lines below.
  for (auto kind : {core::RunEventKind::WindowCloseRequested, core::RunEventKind::ExitRequested,
                    core::RunEventKind::Exit})
    stop_openclaw_on_app_event(handle, run_event_reason(kind));
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             "INFO [App] window-close-requested: cleaning up OpenClaw...",
                             "INFO [App] [window-close-requested] No managed OpenClaw pidfile process found",
                             "INFO [App] exit-requested: OpenClaw cleanup already handled, skip",
                             "INFO [App] exit: OpenClaw cleanup already handled, skip",
                         }));
  EXPECT_TRUE(APP_EXIT_CLEANUP_ONCE);
}

TEST_F(ExitCleanup, AHeldManagerIsTakenOutAndStopped) {
  auto& state = handle.state<openclaw::OpenClawState>();
  state.manager = std::make_unique<openclaw::OpenClawManager>(home.data_dir());
  stop_openclaw_on_app_event(handle, "exit");
  // The manager is moved out of the shared state, so nothing that looks there afterwards finds one
  // to stop again.
  EXPECT_FALSE(state.manager);
  // Index 0 for the cleanup line and at least 1 for this one fix the order: the cleanup is
  // announced before the manager is stopped.
  EXPECT_GE(log.index_of("[App] exit: stopping OpenClaw manager-owned process"), 1);
  EXPECT_EQ(log.index_of("[App] exit: cleaning up OpenClaw..."), 0);
}

TEST_F(ExitCleanup, SharedStatesAreRegisteredInOrderAndStartEmpty) {
  auto order = handle.states().registration_order();
  ASSERT_EQ(order.size(), 4u);
  EXPECT_EQ(order[0], std::type_index(typeid(server::AppStateWrapper)));
  EXPECT_EQ(order[1], std::type_index(typeid(openclaw::OpenClawState)));
  EXPECT_EQ(order[2], std::type_index(typeid(openclaw::OpenClawStartupState)));
  EXPECT_EQ(order[3], std::type_index(typeid(openclaw_ws::OpenClawWsState)));
  EXPECT_FALSE(handle.state<server::AppStateWrapper>().state);
  EXPECT_FALSE(handle.state<openclaw::OpenClawState>().manager);
}

TEST_F(ExitCleanup, ConnectionAndStartupStatus) {
  auto& app = handle.state<server::AppStateWrapper>();
  EXPECT_EQ(server::get_connection_status(app),
            (json{{"status", "disconnected"}, {"message", "Client not initialized"}}));
  app.state = server::AppState{{1, 2, "t", "ws://x"}, 30889};
  EXPECT_EQ(server::get_connection_status(app), (json{{"status", "connected"}, {"message", "Client is initialized"}}));

  auto& startup = handle.state<openclaw::OpenClawStartupState>();
  struct Case {
    openclaw::OpenClawStartupStatus status;
    const char* text;
  } cases[] = {{openclaw::OpenClawStartupStatus::not_started(), R"("NotStarted")"},
               {openclaw::OpenClawStartupStatus::starting(), R"("Starting")"},
               {openclaw::OpenClawStartupStatus::ready(), R"("Ready")"},
               {openclaw::OpenClawStartupStatus::failed("boom。brontal 日志：/x.log"), R"({"Failed":"boom。brontal 日志：/x.log"})"}};
  for (const auto& c : cases) {
    startup.set(c.status);
    EXPECT_EQ(to_compact_text(get_openclaw_startup_status(startup)), c.text);
  }
}

TEST_F(ExitCleanup, BootstrapProgressKeepsItsKeyOrder) {
  EXPECT_EQ(to_compact_text(openclaw::BootstrapProgress{"check-install", "检查", "running"}.to_json()),
            R"({"step":"check-install","message":"检查","status":"running"})");
  openclaw::emit_bootstrap_progress(handle, "write-config", "m", "done");
  auto events = backend.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "bootstrap-progress");
  // The recorded payload was converted to json, so this compares its content. Key order is checked
  // on the text above.
  EXPECT_EQ(events[0].payload, (json{{"step", "write-config"}, {"message", "m"}, {"status", "done"}}));
}

TEST_F(ExitCleanup, LogPathComesLast) {
  auto text = logger::with_product_log_path("OpenClaw 启动失败");
  EXPECT_EQ(text, "OpenClaw 启动失败。brontal 日志：" + logger::current_log_file_path().string());
  EXPECT_TRUE(text.ends_with(".log"));
}

class DataDir : public ::testing::Test {
 protected:
  void SetUp() override {
    // An optional keeps an unset HOME apart from an empty one, so that TearDown can restore
    // either.
    if (const char* h = std::getenv("HOME")) old_home = h;
  }
  void TearDown() override {
    if (old_home) ::setenv("HOME", old_home->c_str(), 1);
    else ::unsetenv("HOME");
    core::set_user_home_lookup(nullptr);
  }
  std::optional<std::string> old_home;
};

// An empty value counts as absent at both steps: HOME "" with the user entry "/db" gives
// /db/.brontal, and two empty values give ./.brontal.
TEST_F(DataDir, HomeThenUserDatabaseThenCurrentDirectory) {
  struct Case {
    std::optional<std::string> home;     // nullopt: unset
    std::optional<std::string> user_db;  // nullopt: no entry
    std::string data_dir;
  } cases[] = {
      {"/h", "/db", "/h/.brontal"},
      {"", "/db", "/db/.brontal"},
      {std::nullopt, "/db", "/db/.brontal"},
      {"", "", "./.brontal"},
      {std::nullopt, std::nullopt, "./.brontal"},
  };
  for (const auto& c : cases) {
    if (c.home) ::setenv("HOME", c.home->c_str(), 1);
    else ::unsetenv("HOME");
    // Copied so that the lookup owns its value; it stays installed after this loop step, until the
    // next one or TearDown replaces it.
    auto db = c.user_db;
    core::set_user_home_lookup([db]() -> std::optional<std::filesystem::path> {
      if (!db) return std::nullopt;
      return std::filesystem::path(*db);
    });
    EXPECT_EQ(core::product_data_dir(), std::filesystem::path(c.data_dir));
    EXPECT_EQ(core::product_config_path(), std::filesystem::path(c.data_dir) / "brontal.json");
  }
}

// The gateway client's slot keeps the handle it is given; the application's states must not keep
// the application alive, or nothing of it is ever freed. Clearing the states frees them all.
TEST(SharedStates, TheHandleTheStatesKeepDoesNotHoldTheApplication) {
  test::RecordingBackend backend;
  // Built by hand because make_test_handle also stores the core in the back end, and that extra
  // owner would keep it alive past the reset below.
  auto core = std::make_shared<core::AppCore>();
  core->backend = &backend;
  register_shared_states(core->states);
  std::weak_ptr<openclaw_ws::OpenClawWsState> ws = core->states.try_get<openclaw_ws::OpenClawWsState>();
  {
    // The inner scope ends this handle, leaving just what the state kept of it.
    core::AppHandle handle(core);
    handle.state<openclaw_ws::OpenClawWsState>().set_app_handle(handle);
  }
  std::weak_ptr<core::AppCore> watch = core;
  // Drops the last outside owner. If the state's handle owned the core, the two would hold each
  // other and watch would not expire.
  core.reset();
  EXPECT_TRUE(watch.expired());
  EXPECT_TRUE(ws.expired());

  auto kept = std::make_shared<core::AppCore>();
  register_shared_states(kept->states);
  ws = kept->states.try_get<openclaw_ws::OpenClawWsState>();
  // Here the core stays alive, so the state is freed by clear() itself.
  kept->states.clear();
  EXPECT_TRUE(ws.expired());
  EXPECT_TRUE(kept->states.registration_order().empty());
}

}  // namespace
}  // namespace brontal::app
