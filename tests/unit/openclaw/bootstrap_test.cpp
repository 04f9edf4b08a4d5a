/*
 * Runs the real bootstrap_openclaw coroutine against a faked gateway and checks the order of its
 * steps, its reports and what it leaves in OpenClawState. make_env fills a BootstrapEnv with
 * callbacks that note their call in a World and return the result configured there; TaggedBackend
 * writes the emitted events into the same log, so the order across both can be compared. A test
 * sets the World's fields, starts a run and waits for it, then reads the log. The fields belong to
 * the time before a run, since not all of them are read under the lock.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <mutex>

#include <sys/stat.h>

#include <boost/asio/detached.hpp>

#include "app/lifecycle.hpp"
#include "common/fs.hpp"
#include "logger/logger.hpp"
#include "openclaw/bootstrap.hpp"
#include "platform/system_utils.hpp"
#include "support/log_capture.hpp"
#include "support/temp_home.hpp"

namespace brontal::openclaw {
namespace {

using namespace std::chrono_literals;

// The gateway, the client and the page as the start-up sees them, with one shared log.
struct World {
  // Guards log, written and port_open while a run is going on; the callbacks may come from several
  // threads.
  std::mutex m;
  std::vector<std::string> log;
  bool installed = true;
  // What the probe answers. A successful start turns it on and a pidfile stop turns it off, unless
  // the two switches below forbid it.
  bool port_open = false;
  Result<void> write_result{};
  Result<void> start_result{};
  bool start_opens_port = true;
  // Three outcomes: true means that a process was stopped, false that none was found, an error
  // that the cleanup itself failed.
  Result<bool> pidfile_result{false};
  bool pidfile_frees_port = true;
  Result<void> repair_result{};
  Result<void> connect_result{};
  Result<void> sync_result{};
  // Keeps a run inside its connect step, and so inside the start-up lock, for this long.
  std::chrono::milliseconds connect_delay{0};
  std::vector<UserModelConfig> written;
  // Set on the thread that disposes of the manager and read by the test, hence atomic.
  std::atomic<bool> dispose_on_pool{false};

  void note(std::string entry) {
    std::lock_guard lk(m);
    log.push_back(std::move(entry));
  }
  // Hands out a copy, so a test can walk through the entries while a run is still adding to them.
  std::vector<std::string> entries() {
    std::lock_guard lk(m);
    return log;
  }
  // Only the entries that start with `prefix`.
  std::vector<std::string> only(const std::string& prefix) {
    std::vector<std::string> out;
    for (auto& e : entries())
      if (e.starts_with(prefix)) out.push_back(e);
    return out;
  }
};

class TaggedBackend : public core::ShellBackend {
 public:
  TaggedBackend(std::string tag, std::shared_ptr<World> w) : tag_(std::move(tag)), w_(std::move(w)) {}
  Result<void> emit(const std::string& event, const ordered_json& p) override {
    // The entry is the tag, the word event, the event's name, then step, status and message. An
    // absent field becomes empty text instead of throwing.
    w_->note(tag_ + "event " + event + " " + p.value("step", "") + " " + p.value("status", "") + " " +
             p.value("message", ""));
    return {};
  }
  Result<void> open_url(const std::string&) override { return {}; }
  // Runs the function at once on the calling thread; there is no main loop here to queue it on.
  void post_main(std::function<void()> fn) override { fn(); }
  void request_exit(int) override {}
  void restart() override {}

 private:
  std::string tag_;
  std::shared_ptr<World> w_;
};

// The World is taken by value so that the coroutine's frame keeps it alive. Holding the lock up to
// co_return works only because nothing suspends in between: a mutex must be released by the thread
// that took it.
Task<bool> probe(std::shared_ptr<World> w) {
  std::lock_guard lk(w->m);
  // Adds to the log directly, because note() would lock the same mutex a second time and hang. The
  // functions below call note() before they take the lock for the same reason.
  w->log.push_back("probe");
  co_return w->port_open;
}
AsyncResult<void> write_config(std::shared_ptr<World> w, UserModelConfig c) {
  w->note("write");
  std::lock_guard lk(w->m);
  w->written.push_back(c);
  co_return w->write_result;
}
AsyncResult<void> start_gateway(std::shared_ptr<World> w, std::uint16_t port) {
  w->note("start " + std::to_string(port));
  std::lock_guard lk(w->m);
  // With start_opens_port off, the start succeeds but the port stays silent, which is how the wait
  // for the gateway is made to time out.
  if (w->start_result && w->start_opens_port) w->port_open = true;
  co_return w->start_result;
}
// One coroutine serves repair, connect and sync: the member pointer chooses which of the World's
// results to return. The call is noted before the delay, so a test can see that a step has begun
// while it still hangs.
AsyncResult<void> answer(std::shared_ptr<World> w, std::string what, Result<void> World::*field,
                         std::chrono::milliseconds delay) {
  w->note(what);
  if (delay.count()) co_await sleep_for(delay);
  co_return (*w).*field;
}

BootstrapEnv make_env(const std::shared_ptr<World>& w, core::AppHandle handle, const std::string& tag = "") {
  BootstrapEnv env;
  env.handle = std::move(handle);
  env.set_status = [w, tag](openclaw::OpenClawStartupStatus s) {
    using K = openclaw::OpenClawStartupStatus::Kind;
    const char* kind = s.kind == K::Starting ? "Starting" : s.kind == K::Ready ? "Ready" : "Failed";
    w->note(tag + "status " + kind + (s.message.empty() ? "" : " " + s.message));
  };
  // A fixed suffix, so that the tests can spell out the full error text.
  env.log_path_text = [](const std::string& s) { return s + "。brontal 日志：/logs/brontal.log"; };
  env.ensure_backend_gateway_write_access = [w] { return answer(w, "repair", &World::repair_result, 0ms); };
  // The delay is read at each call, so changing it between two runs takes effect.
  env.ensure_initialized = [w] { return answer(w, "connect", &World::connect_result, w->connect_delay); };
  env.sync_main_session_model = [w](std::string p, std::string m) {
    return answer(w, "sync " + p + "/" + m, &World::sync_result, 0ms);
  };
  GatewayOps& ops = env.ops;
  ops.is_installed = [w] { return w->installed; };
  ops.is_running = [w] { return probe(w); };
  ops.stop_managed_process_from_pidfile = [w]() -> Result<bool> {
    w->note("pidfile-stop");
    std::lock_guard lk(w->m);
    // The result is tested before it is dereferenced, since it may hold an error. The port closes
    // only if a process was stopped and the World lets that free the port.
    if (w->pidfile_result && *w->pidfile_result && w->pidfile_frees_port) w->port_open = false;
    return w->pidfile_result;
  };
  ops.write_user_config_with_model = [w](UserModelConfig c) { return write_config(w, std::move(c)); };
  // The managers are real objects, but the start below ignores the one it is given and launches
  // nothing.
  ops.make_manager = [](std::filesystem::path dir) { return std::make_unique<OpenClawManager>(std::move(dir)); };
  ops.start = [w](OpenClawManager&, std::uint16_t port) { return start_gateway(w, port); };
  // Takes over the manager and destroys it here. It first records whether it runs on the blocking
  // pool, where a stop that waits for a process belongs.
  ops.dispose = [w](std::unique_ptr<OpenClawManager> m) {
    w->dispose_on_pool = Runtime::current().blocking_pool().get_executor().running_in_this_thread();
    w->note("dispose");
    m.reset();
  };
  // The manager is told to retire and is then destroyed as the lambda's parameter goes.
  ops.retire = [w](std::unique_ptr<OpenClawManager> m) {
    w->note("retire");
    m->retire();
  };
  // Lets the waits that use up all their probes finish quickly.
  ops.poll_interval = 1ms;
  return env;
}

// Run time, fresh HOME, harmless system utilities and a shared world for every test.
class Bootstrap : public ::testing::Test {
 protected:
  // backend_ is built from world_, so world_ has to stay declared before it.
  Bootstrap() : rt_(4, 2), world_(std::make_shared<World>()), backend_("", world_) {
    Runtime::set_current(&rt_);
    old_utils_ = platform::system_util_paths();
    auto bin = home_.path() / "fake-bin";
    std::filesystem::create_directories(bin);
    // Scripts that just exit with 1 replace the process tools, so a cleanup finds no process and
    // cannot signal a real one on the machine running the tests.
    for (const char* name : {"kill", "ps", "lsof", "pkill"}) {
      std::ofstream(bin / name) << "#!/bin/sh\nexit 1\n";
      ::chmod((bin / name).c_str(), 0755);
    }
    platform::use_system_utils_from(bin);
  }
  ~Bootstrap() override {
    // The manager goes first, while the fake tools and the run time are still there for whatever
    // its destructor calls.
    state_.manager.reset();
    platform::set_system_util_paths(old_utils_);
    rt_.shutdown();
  }

  core::AppHandle handle(core::ShellBackend& b) {
    auto core = std::make_shared<core::AppCore>();
    // The core holds a plain pointer, so the backend must outlive every handle made from it.
    core->backend = &b;
    return core::AppHandle(core);
  }

  // Starts the coroutine on the run time and blocks the test's thread until it ends. An exception
  // travels through the promise and is thrown again by get().
  Result<void> run(BootstrapEnv env) {
    std::promise<Result<void>> p;
    auto f = p.get_future();
    asio::co_spawn(rt_.executor(), bootstrap_openclaw(std::move(env), state_),
                   [&p](std::exception_ptr e, Result<void> r) {
                     if (e) p.set_exception(e);
                     else p.set_value(std::move(r));
                   });
    return f.get();
  }
  Result<void> run() { return run(make_env(world_, handle(backend_))); }

  test::TempHome home_;
  Runtime rt_;
  std::shared_ptr<World> world_;
  TaggedBackend backend_;
  OpenClawState state_;
  platform::SystemUtilPaths old_utils_;
};

// Six steps with a running and a done event each, plus the closing ready event, make 13. Index 5
// is the end of start-process, which several tests look up by that number.
const std::vector<std::string> kSuccessEvents = {
    "event bootstrap-progress check-install running 检查 OpenClaw 运行时",
    "event bootstrap-progress check-install done OpenClaw 运行时检查通过",
    "event bootstrap-progress write-config running 写入 OpenClaw 配置",
    "event bootstrap-progress write-config done OpenClaw 配置已就绪",
    "event bootstrap-progress start-process running 启动 OpenClaw 进程",
    "event bootstrap-progress start-process done OpenClaw 进程已启动",
    "event bootstrap-progress wait-ready running 等待 OpenClaw 网关就绪",
    "event bootstrap-progress wait-ready done OpenClaw 网关已就绪",
    "event bootstrap-progress repair-auth running 修复 OpenClaw 内部权限链路",
    "event bootstrap-progress repair-auth done OpenClaw 内部权限链路已校验",
    "event bootstrap-progress connect-ws running 连接 OpenClaw 网关",
    "event bootstrap-progress connect-ws done OpenClaw 网关连接成功",
    "event bootstrap-progress ready done 启动完成",
};

TEST_F(Bootstrap, FreshStartRunsAllStepsInOrder) {
  set_model_provider_key("kv");
  set_model_id("m-1");
  auto r = run();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(world_->only("event"), kSuccessEvents);
  auto log = world_->entries();
  EXPECT_EQ(log.front(), "status Starting");
  EXPECT_EQ(world_->only("status"), (std::vector<std::string>{"status Starting", "status Ready"}));
  // Ready is set before the last event; the model sync follows the connection.
  auto at = [&](const std::string& e) { return std::find(log.begin(), log.end(), e) - log.begin(); };
  // A page that reacts to the last event by asking for the status must already see Ready.
  EXPECT_LT(at("status Ready"), at(kSuccessEvents.back()));
  EXPECT_LT(at("connect"), at("sync " + get_model_provider_key() + "/" + get_model_id()));
  EXPECT_EQ(world_->only("start"), std::vector<std::string>{"start 30889"});
  ASSERT_EQ(world_->written.size(), 1u);
  EXPECT_EQ(world_->written[0], (UserModelConfig{get_model_provider_key(), get_model_id(), get_model_name(),
                                                 get_api_key(), get_base_url()}));
  EXPECT_TRUE(state_.manager);

  // Run again: the held manager is reused and everything else runs once more.
  auto* held = state_.manager.get();
  // The run has returned, so clearing needs no lock. port_open stays on from the first start,
  // which is why the second run finds its gateway answering and starts nothing.
  world_->log.clear();
  ASSERT_TRUE(run());
  auto events = world_->only("event");
  ASSERT_EQ(events.size(), 13u);
  EXPECT_EQ(events[5], "event bootstrap-progress start-process done OpenClaw 已在运行");
  EXPECT_EQ(state_.manager.get(), held);
  EXPECT_TRUE(world_->only("start").empty());
  EXPECT_EQ(world_->only("write").size(), 1u);
}

TEST_F(Bootstrap, FailingStepsReportStatusThenEventThenError) {
  // The event carries only the short text; the returned error and the Failed status carry the same
  // text with the log location added.
  struct Case {
    std::string name;
    std::function<void(World&)> setup;
    std::string step;
    std::string short_text;
  } cases[] = {
      {"not shipped", [](World& w) { w.installed = false; }, "check-install", "OpenClaw 未打包，请先执行构建流程"},
      {"config write", [](World& w) { w.write_result = fail("disk full"); }, "write-config",
       "写入 OpenClaw 配置失败: disk full"},
      {"start", [](World& w) { w.start_result = fail("spawn node: No such file"); }, "start-process",
       "启动 OpenClaw 失败: spawn node: No such file"},
      {"never ready", [](World& w) { w.start_opens_port = false; }, "wait-ready", "OpenClaw 网关启动超时"},
      {"connect", [](World& w) { w.connect_result = fail("OpenClaw connection timeout"); }, "connect-ws",
       "连接 OpenClaw 网关失败: OpenClaw connection timeout"},
      {"foreign port owner", [](World& w) { w.port_open = true; }, "start-process",
       std::string("启动前检查失败: ") + kPortOccupiedText},
  };
  for (auto& c : cases) {
    // Each case gets a fresh World and an empty slot. "never ready" and "connect" leave their
    // manager behind, and a run that finds one takes another path.
    world_ = std::make_shared<World>();
    state_.manager.reset();
    // The fixture's own backend still writes to the World it was built with, so the new one needs
    // a new backend.
    TaggedBackend backend("", world_);
    c.setup(*world_);
    auto r = run(make_env(world_, handle(backend)));
    const std::string full = c.short_text + "。brontal 日志：/logs/brontal.log";
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), full) << c.name;
    auto log = world_->entries();
    auto events = world_->only("event");
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), "event bootstrap-progress " + c.step + " failed " + c.short_text) << c.name;
    // The event before the failure is the same step's running event: the run stopped where it
    // failed, and no later step began.
    EXPECT_EQ(events[events.size() - 2].rfind("event bootstrap-progress " + c.step + " running", 0), 0u) << c.name;
    // The failed status comes right before the failed event.
    auto failed_at = std::find(log.begin(), log.end(), events.back());
    ASSERT_NE(failed_at, log.begin());
    EXPECT_EQ(*(failed_at - 1), "status Failed " + full) << c.name;
    if (c.step == "check-install") {
      // The install check comes before everything else, so its failure leaves two events, no
      // written config and no probe.
      EXPECT_EQ(events.size(), 2u);
      EXPECT_TRUE(world_->written.empty());
      EXPECT_TRUE(world_->only("probe").empty());
    }
    // A manager whose start failed is disposed of and not stored; otherwise the next run would
    // take it for a held gateway.
    if (c.name == "start") {
      EXPECT_FALSE(state_.manager);
      EXPECT_EQ(world_->only("dispose").size(), 1u);
    }
    if (c.name == "never ready" || c.name == "connect") {
      EXPECT_TRUE(state_.manager) << c.name;  // the started gateway stays
    }
    if (c.name == "never ready") {
      // One probe looks at the port before the start, and the wait then uses up its whole
      // allowance.
      EXPECT_EQ(world_->only("probe").size(), 1u + kWaitReadyProbes);
    }
  }
  // The lock was given back on every failure.
  world_ = std::make_shared<World>();
  TaggedBackend backend("", world_);
  // run() waits without a limit, so a lock still held would show up here as a hang.
  EXPECT_TRUE(run(make_env(world_, handle(backend))));
}

TEST_F(Bootstrap, OnlyLoggedFailuresDoNotStopTheRun) {
  test::LogCapture logs;
  world_->repair_result = fail("scope repair: no device");
  world_->sync_result = fail("Request timeout");
  ASSERT_TRUE(run());
  // The events are those of a clean run: a failed repair still reports repair-auth as done, and
  // the failure appears in the log alone.
  EXPECT_EQ(world_->only("event"), kSuccessEvents);
  EXPECT_TRUE(logs.contains("[OpenClaw] Backend gateway scope bootstrap failed: scope repair: no device"));
  EXPECT_TRUE(logs.contains("[ModelConfig] Failed to sync main session after init_client: Request timeout"));
}

TEST_F(Bootstrap, GatewayLeftFromAnEarlierRun) {
  // In all four cases the port answers although no manager is held. Only the first, where a
  // process was stopped and the port came free, may go on to start a gateway.
  struct Case {
    Result<bool> pidfile;
    bool frees_port;
    std::string log_line;
    bool succeeds;
  } cases[] = {
      {true, true, "", true},
      {false, true, "[prepare_openclaw_start] No managed pidfile process found for cleanup", false},
      {fail("bad pidfile"), true, "[prepare_openclaw_start] pidfile cleanup failed: bad pidfile", false},
      {true, false, "", false},  // stopped, yet something still answers
  };
  for (auto& c : cases) {
    test::LogCapture logs;
    world_ = std::make_shared<World>();
    state_.manager.reset();
    world_->port_open = true;
    world_->pidfile_result = c.pidfile;
    world_->pidfile_frees_port = c.frees_port;
    TaggedBackend backend("", world_);
    auto r = run(make_env(world_, handle(backend)));
    EXPECT_TRUE(logs.contains(
        "[prepare_openclaw_start] Found running gateway without in-memory manager, trying pidfile cleanup"));
    if (!c.log_line.empty()) {
      EXPECT_TRUE(logs.contains(c.log_line)) << c.log_line;
    }
    EXPECT_EQ(world_->only("pidfile-stop").size(), 1u);
    EXPECT_EQ(static_cast<bool>(r), c.succeeds);
    if (c.succeeds) {
      EXPECT_EQ(world_->only("event")[5], "event bootstrap-progress start-process done OpenClaw 进程已启动");
    } else {
      EXPECT_EQ(world_->only("event").back(),
                std::string("event bootstrap-progress start-process failed 启动前检查失败: ") + kPortOccupiedText);
      // Nothing may be started while another process still answers on the port.
      EXPECT_TRUE(world_->only("start").empty());
    }
    // Only a stop that worked is followed by the wait for the port. With 20 waiting probes, the
    // counted total is 22.
    if (c.pidfile && *c.pidfile && !c.frees_port) {
      // The port wait's 20 probes, the first one of the check and the deciding one.
      EXPECT_EQ(world_->only("probe").size(), 2u + kPortWaitProbes);
    }
  }
}

TEST_F(Bootstrap, HeldManagerWhoseGatewayDiedIsStoppedBeforeTheNewStart) {
  // A held manager together with a silent port is how a gateway that died looks to the run.
  state_.manager = std::make_unique<OpenClawManager>(home_.data_dir());
  auto* dead = state_.manager.get();
  world_->port_open = false;
  ASSERT_TRUE(run());
  auto log = world_->entries();
  auto dispose_at = std::find(log.begin(), log.end(), "dispose");
  auto start_at = std::find(log.begin(), log.end(), "start 30889");
  ASSERT_NE(dispose_at, log.end());
  ASSERT_NE(start_at, log.end());
  // The old manager must be gone before the new start, or its stopping could hit what the new
  // gateway has just set up.
  EXPECT_LT(dispose_at, start_at);
  // Stopping may block, so it must not occupy one of the threads that run the coroutines.
  EXPECT_TRUE(world_->dispose_on_pool);
  EXPECT_EQ(world_->only("dispose").size(), 1u);
  ASSERT_TRUE(state_.manager);
  EXPECT_NE(state_.manager.get(), dead);
  EXPECT_EQ(world_->only("event")[5], "event bootstrap-progress start-process done OpenClaw 进程已启动");
}

// A start outside the lock (start_openclaw) stores its manager while this run starts its own: the
// one pushed out of the slot is retired, not stopped in the ordinary way that would remove the
// new gateway's pidfile.
TEST_F(Bootstrap, AManagerStoredDuringTheStartIsRetired) {
  auto env = make_env(world_, handle(backend_));
  auto* state = &state_;
  auto dir = home_.data_dir();
  OpenClawManager* concurrent = nullptr;
  // Stores a second manager at the moment the run is inside its own start. This works only because
  // the run does not hold state->mutex across the start; if it did, the lock below would never be
  // granted.
  env.ops.start = [w = world_, state, dir, &concurrent](OpenClawManager&, std::uint16_t port) {
    {
      std::lock_guard lk(state->mutex);
      state->manager = std::make_unique<OpenClawManager>(dir);
      concurrent = state->manager.get();
    }
    return start_gateway(w, port);
  };
  ASSERT_TRUE(run(std::move(env)));
  // The pushed-out manager must take the retire path exactly once and must not be disposed of as
  // well.
  EXPECT_EQ(world_->only("retire").size(), 1u);
  EXPECT_TRUE(world_->only("dispose").empty());
  ASSERT_TRUE(state_.manager);
  // Both managers existed at the same time, so their addresses differ and the comparison shows
  // whose manager kept the slot. The pointer is only compared, since its object is gone by now.
  EXPECT_NE(state_.manager.get(), concurrent);
}

TEST_F(Bootstrap, ConcurrentRunsTakeTurns) {
  // Gives the second run time to arrive while the first is still connecting; without it they might
  // follow each other by chance.
  world_->connect_delay = 50ms;
  TaggedBackend a("A ", world_), b("B ", world_);
  std::promise<Result<void>> pa, pb;
  auto fa = pa.get_future(), fb = pb.get_future();
  auto spawn = [&](std::promise<Result<void>>& p, TaggedBackend& backend, const std::string& tag) {
    asio::co_spawn(rt_.executor(), bootstrap_openclaw(make_env(world_, handle(backend), tag), state_),
                   [&p](std::exception_ptr, Result<void> r) { p.set_value(std::move(r)); });
  };
  spawn(pa, a, "A ");
  spawn(pb, b, "B ");
  ASSERT_TRUE(fa.get());
  ASSERT_TRUE(fb.get());
  // Whichever run went first, the other's first event and status follow its last event.
  std::vector<char> order;
  for (auto& e : world_->entries())
    if (e.starts_with("A ") || e.starts_with("B ")) order.push_back(e[0]);
  // Only events and statuses carry a tag. Each run has 13 events and the two statuses Starting and
  // Ready, 15 entries, so 30 in all.
  ASSERT_EQ(order.size(), 2u * (13 + 2));
  // The first 15 entries must share one tag and the last 15 the other. Any overlap of the runs
  // puts a foreign letter into one of the halves.
  for (size_t i = 0; i < order.size(); ++i) EXPECT_EQ(order[i], order[i < 15 ? 0 : 15]) << i;
  EXPECT_NE(order[0], order[15]);
}

}  // namespace
}  // namespace brontal::openclaw

namespace brontal::openclaw {
namespace {

TEST_F(Bootstrap, RealEnvWritesTheSharedStatusWithTheLogLocation) {
  auto h = handle(backend_);
  // The shared status has to be registered before the run, because the real environment writes to
  // it through the handle.
  h.states().manage(std::make_shared<openclaw::OpenClawStartupState>());
  BootstrapEnv env = bootstrap_env_for(h);
  BootstrapEnv fakes = make_env(world_, h);
  // From here on the real parts that touch the gateway are replaced by fakes. What stays real is
  // the status callback and the text with the log location, the two things under test.
  env.ensure_backend_gateway_write_access = fakes.ensure_backend_gateway_write_access;
  env.ensure_initialized = fakes.ensure_initialized;
  env.sync_main_session_model = fakes.sync_main_session_model;
  env.ops = fakes.ops;

  // The environment is passed as a copy, since the second run below uses it again.
  ASSERT_TRUE(run(env));
  EXPECT_EQ(h.state<openclaw::OpenClawStartupState>().get(), openclaw::OpenClawStartupStatus::ready());

  world_->installed = false;
  auto r = run(env);
  ASSERT_FALSE(r);
  const std::string expected = logger::with_product_log_path("OpenClaw 未打包，请先执行构建流程");
  EXPECT_EQ(r.error(), expected);
  // The comparison above would also hold if the helper returned its text unchanged, so the label
  // before the log path is looked for separately.
  EXPECT_NE(r.error().rfind("日志："), std::string::npos);
  EXPECT_EQ(h.state<openclaw::OpenClawStartupState>().get(), openclaw::OpenClawStartupStatus::failed(expected));
}

}  // namespace
}  // namespace brontal::openclaw

namespace brontal::openclaw {
namespace {

TEST_F(Bootstrap, DroppedRunGivesTheLockBack) {
  world_->connect_delay = 10s;  // the first run hangs in connect-ws
  {
    // The run gets a context of its own instead of the shared run time, because destroying the
    // context is what destroys the suspended coroutine without resuming it.
    asio::io_context ioc;
    asio::co_spawn(ioc, bootstrap_openclaw(make_env(world_, handle(backend_)), state_), asio::detached);
    // Advances the run in steps of up to 5 ms, for about a second at most, until it has noted
    // connect. By then it holds the lock and sits in the 10 s delay.
    for (int i = 0; i < 200 && world_->only("connect").empty(); ++i) ioc.run_for(5ms);
    ASSERT_EQ(world_->only("connect").size(), 1u);
  }  // the context goes, and the suspended run with it

  world_->connect_delay = 0ms;
  std::promise<Result<void>> p;
  auto f = p.get_future();
  asio::co_spawn(rt_.executor(), bootstrap_openclaw(make_env(world_, handle(backend_)), state_),
                 [&p](std::exception_ptr, Result<void> r) { p.set_value(std::move(r)); });
  // Waits with a limit, so a lock that was not given back fails the test instead of hanging it. 5
  // s is also shorter than the first run's delay, so that run cannot have ended by itself in the
  // meantime.
  ASSERT_EQ(f.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(f.get());
}

}  // namespace
}  // namespace brontal::openclaw
