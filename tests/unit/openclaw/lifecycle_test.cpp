// The gateway lifecycle that the start-up, start_openclaw and the Weixin restart share, over
// doubles of the process manager: what it calls, in which order, and what the slot holds after.
#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <optional>

#include "openclaw/lifecycle.hpp"
#include "support/run_task.hpp"
#include "support/temp_home.hpp"

namespace brontal::openclaw {
namespace {

// The state behind the doubles: a simulated port and the log of calls. A start opens the port, a
// stop frees it and a probe reports it; the other fields let a case break one of these steps. By
// default the port is free, the start succeeds and no recorded process is found. `m` guards the
// log and the port, which the launch's coroutine reaches through the runtime.
struct World {
  std::mutex m;
  std::vector<std::string> log;
  bool port_open = false;
  Result<void> start_result{};
  bool start_opens_port = true;
  Result<bool> pidfile_result{false};
  bool stop_frees_port = true;
  bool child_alive = true;

  void note(std::string entry) {
    std::lock_guard lk(m);
    log.push_back(std::move(entry));
  }
  // The log with runs of probes folded into "probe xN".
  std::vector<std::string> folded() {
    std::lock_guard lk(m);
    std::vector<std::string> out;
    int probes = 0;
    // Writes out the run counted so far and resets the count, so probe, probe, stop, probe becomes
    // "probe x2", "stop", "probe x1".
    auto flush = [&] {
      if (probes) out.push_back("probe x" + std::to_string(probes));
      probes = 0;
    };
    for (const auto& e : log) {
      if (e == "probe") {
        ++probes;
        continue;
      }
      flush();
      out.push_back(e);
    }
    // A log may end in probes, and no other entry follows to write out that last run.
    flush();
    return out;
  }
};

Task<bool> probe(std::shared_ptr<World> w) {
  w->note("probe");
  // Taken only after note() has returned: note() locks the same mutex, which is not recursive, so
  // calling it with the lock held would deadlock. The other doubles keep this order too.
  std::lock_guard lk(w->m);
  co_return w->port_open;
}

AsyncResult<void> start(std::shared_ptr<World> w, std::uint16_t port) {
  w->note("start " + std::to_string(port));
  std::lock_guard lk(w->m);
  // A start can succeed without the port ever opening; that is how the readiness timeout is
  // produced.
  if (w->start_result && w->start_opens_port) w->port_open = true;
  co_return w->start_result;
}

// Builds the operations around one World. Each lambda that needs it holds a shared_ptr, so the
// World lives as long as the operations do. The managers are real OpenClawManager objects, but
// starting and stopping them only changes the World and its log.
GatewayOps fake_ops(const std::shared_ptr<World>& w) {
  GatewayOps ops;
  ops.is_installed = [] { return true; };
  ops.is_running = [w] { return probe(w); };
  ops.stop_managed_process_from_pidfile = [w]() -> Result<bool> {
    w->note("pidfile-stop");
    std::lock_guard lk(w->m);
    // The port is freed only if a recorded process was found and stopped; an error or `false`
    // leaves it as it was.
    if (w->pidfile_result && *w->pidfile_result && w->stop_frees_port) w->port_open = false;
    return w->pidfile_result;
  };
  ops.make_manager = [](std::filesystem::path dir) { return std::make_unique<OpenClawManager>(std::move(dir)); };
  ops.start = [w](OpenClawManager&, std::uint16_t port) { return start(w, port); };
  ops.stop = [w](OpenClawManager&) -> Result<void> {
    w->note("stop");
    std::lock_guard lk(w->m);
    if (w->stop_frees_port) w->port_open = false;
    return {};
  };
  ops.child_alive = [w](const OpenClawManager&) { return w->child_alive; };
  // Destroys the manager after the note, while the double for `retire` hands over to the manager's
  // own retire(). The two words differ in the log, so swapping one for the other fails a case.
  ops.dispose = [w](std::unique_ptr<OpenClawManager> m) {
    w->note("dispose");
    m.reset();
  };
  ops.retire = [w](std::unique_ptr<OpenClawManager> m) {
    w->note("retire");
    m->retire();
  };
  // Keeps the cases that use up all their probes short.
  ops.poll_interval = std::chrono::milliseconds(1);
  return ops;
}

// Every hook notes itself.
LaunchHooks noting_hooks(const std::shared_ptr<World>& w) {
  // The "~" sets hook notes apart from the operations' notes. Both go into one log, so a case
  // checks their order relative to each other as well.
  LaunchHooks h;
  h.stopping = [w](bool held) { w->note(held ? "~stopping held" : "~stopping recorded"); };
  h.reused = [w] { w->note("~reused"); };
  h.starting = [w] { w->note("~starting"); };
  h.failed = [w](const LaunchError& e) { w->note("~failed " + e.text); };
  h.installed = [w] { w->note("~installed"); };
  h.waiting = [w] { w->note("~waiting"); };
  h.before_install = [w](OpenClawManager&) -> Task<void> {
    w->note("~before-install");
    co_return;
  };
  return h;
}

// What state.manager holds after the launch: nothing, the same manager as before, or another one.
enum class Slot { Empty, Held, New };

TEST(GatewayLifecycle, StepsByCase) {
  // The plan each case starts from. Readiness gets three probes, so a port that never opens shows
  // as "probe x3" after "~waiting".
  const LaunchPlan start_plan = [] {
    LaunchPlan p;
    p.ready = ReadyWait::probe_count(3);
    return p;
  }();
  struct Case {
    const char* name;
    bool held;
    // `world` sets the scene before the launch, and `plan` changes this case's own copy of the
    // plan and hooks.
    std::function<void(World&)> world;
    std::function<void(LaunchPlan&, LaunchHooks&)> plan;
    std::vector<std::string> log;
    std::optional<LaunchStep> error;  // none: started or reused
    Slot slot;
  } cases[] = {
      {"fresh start, installed once the port answers", false, [](World&) {}, [](LaunchPlan&, LaunchHooks&) {},
       {"probe x1", "~starting", "start 30889", "~waiting", "probe x1", "~before-install", "~installed"},
       std::nullopt, Slot::New},
      {"stale manager is disposed of before the start", true, [](World&) {}, [](LaunchPlan&, LaunchHooks&) {},
       {"probe x1", "dispose", "~starting", "start 30889", "~waiting", "probe x1", "~before-install", "~installed"},
       std::nullopt, Slot::New},
      {"held gateway that answers is reused", true, [](World& w) { w.port_open = true; },
       [](LaunchPlan&, LaunchHooks&) {}, {"probe x1", "~reused"}, std::nullopt, Slot::Held},
      {"recorded gateway stopped, port released", false,
       [](World& w) {
         // The recorded process exists and its stop frees the port. The "probe x2" after it is one
         // probe that ends the wait for release and one last check before the start.
         w.port_open = true;
         w.pidfile_result = true;
       },
       [](LaunchPlan&, LaunchHooks&) {},
       {"probe x1", "pidfile-stop", "probe x2", "~starting", "start 30889", "~waiting", "probe x1", "~before-install",
        "~installed"},
       std::nullopt, Slot::New},
      {"port never released after the pidfile stop", false,
       [](World& w) {
         // The stop reports success but the port stays open. Every probe of the wait finds it
         // taken and the last check does too, hence kPortWaitProbes + 1, and no start is logged.
         w.port_open = true;
         w.pidfile_result = true;
         w.stop_frees_port = false;
       },
       [](LaunchPlan&, LaunchHooks&) {},
       {"probe x1", "pidfile-stop", "probe x" + std::to_string(kPortWaitProbes + 1),
        std::string("~failed ") + kPortOccupiedText},
       LaunchStep::Prepare, Slot::Empty},
      {"foreign listener, no pidfile process", false, [](World& w) { w.port_open = true; },
       [](LaunchPlan&, LaunchHooks&) {},
       {"probe x1", "pidfile-stop", "probe x1", std::string("~failed ") + kPortOccupiedText}, LaunchStep::Prepare,
       Slot::Empty},
      {"refused before the start", false, [](World&) {},
       [](LaunchPlan&, LaunchHooks& h) { h.may_start = []() -> Result<void> { return fail("not shipped"); }; },
       {"probe x1", "~failed not shipped"}, LaunchStep::Check, Slot::Empty},
      {"start failure disposes of the new manager", false, [](World& w) { w.start_result = fail("spawn failed"); },
       [](LaunchPlan&, LaunchHooks&) {}, {"probe x1", "~starting", "start 30889", "~failed spawn failed", "dispose"},
       LaunchStep::Start, Slot::Empty},
      {"readiness timeout disposes of the new manager", false, [](World& w) { w.start_opens_port = false; },
       [](LaunchPlan&, LaunchHooks&) {},
       {"probe x1", "~starting", "start 30889", "~waiting", "probe x3", std::string("~failed ") + kReadyTimeoutText,
        "dispose"},
       LaunchStep::Ready, Slot::Empty},
      {"readiness timeout keeps a manager installed at the start", false,
       [](World& w) { w.start_opens_port = false; }, [](LaunchPlan& p, LaunchHooks&) { p.install_before_ready = true; },
       {"probe x1", "~starting", "start 30889", "~installed", "~waiting", "probe x3",
        std::string("~failed ") + kReadyTimeoutText},
       LaunchStep::Ready, Slot::New},
      {"restart stops the held manager", true, [](World& w) { w.port_open = true; },
       [](LaunchPlan& p, LaunchHooks&) { p.restart = true; },
       {"~stopping held", "stop", "dispose", "probe x2", "~starting", "start 30889", "~waiting", "probe x1",
        "~before-install", "~installed"},
       std::nullopt, Slot::New},
      {"restart refuses a port that stays held", false,
       [](World& w) {
         // No recorded process is found here, yet a restart still waits for the port: four release
         // probes plus the last check give "probe x5". Without `restart`, the foreign listener
         // case above gives up after a single probe.
         w.port_open = true;
         w.stop_frees_port = false;
       },
       [](LaunchPlan& p, LaunchHooks&) {
         p.restart = true;
         p.release_probes = 4;
       },
       {"~stopping recorded", "pidfile-stop", "probe x5", std::string("~failed ") + kPortOccupiedText},
       LaunchStep::Prepare, Slot::Empty},
      {"restart whose child is gone once the port answers", false, [](World& w) { w.child_alive = false; },
       [](LaunchPlan& p, LaunchHooks&) {
         // The port answers, but with must_stay_alive set that is not enough: the child is gone,
         // so the launch fails at the Start step and the manager is disposed of before it reaches
         // the slot.
         p.restart = true;
         p.must_stay_alive = true;
       },
       {"~stopping recorded", "pidfile-stop", "probe x2", "~starting", "start 30889", "~waiting", "probe x1",
        std::string("~failed ") + kExitedAfterStartText, "dispose"},
       LaunchStep::Start, Slot::Empty},
  };
  test::TempHome home;
  Runtime rt(2, 2);
  Runtime::set_current(&rt);
  for (const auto& c : cases) {
    auto w = std::make_shared<World>();
    // Done before the launch begins, so nothing else touches the World yet and no lock is needed.
    c.world(*w);
    OpenClawState state;
    if (c.held) state.manager = std::make_unique<OpenClawManager>(home.data_dir());
    // For comparing addresses only: the launch may destroy this manager, so the pointer must not
    // be dereferenced afterwards.
    OpenClawManager* held = state.manager.get();
    LaunchPlan plan = start_plan;
    LaunchHooks hooks = noting_hooks(w);
    c.plan(plan, hooks);
    auto r = test::run_on(rt, launch_gateway(state, fake_ops(w), plan, hooks));
    EXPECT_EQ(w->folded(), c.log) << c.name;
    if (c.error) {
      // ASSERT, because the next line reads the error, which exists only on failure.
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().step, *c.error) << c.name;
    } else {
      // The streamed text is evaluated only if the assertion fails, so r.error() is not touched on
      // a success.
      ASSERT_TRUE(r) << c.name << ": " << r.error().text;
      EXPECT_EQ(*r, c.slot == Slot::Held ? LaunchOutcome::Reused : LaunchOutcome::Started) << c.name;
    }
    switch (c.slot) {
      case Slot::Empty: EXPECT_FALSE(state.manager) << c.name; break;
      case Slot::Held: EXPECT_EQ(state.manager.get(), held) << c.name; break;
      case Slot::New: EXPECT_TRUE(state.manager && state.manager.get() != held) << c.name; break;
    }
  }
  // Shut down first, then clear the current runtime: `rt` is a local, and the pointer must not
  // outlive it.
  rt.shutdown();
  Runtime::set_current(nullptr);
}

}  // namespace
}  // namespace brontal::openclaw
