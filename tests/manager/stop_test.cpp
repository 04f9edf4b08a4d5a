// The manager's stop procedures as they run: recording doubles of kill, ps, lsof and pkill,
// and children of the test's own (sleep) where the real kill and ps meet a live process. This
// program has no resource directory next to it.
#include <chrono>
#include <csignal>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/fs.hpp"
#include "openclaw/child_process.hpp"
#include "openclaw/gateway_protocol.hpp"
#include "openclaw/manager.hpp"
#include "platform/process.hpp"
#include "support/doubles/doubles.hpp"
#include "support/log_capture.hpp"
#include "support/run_task.hpp"
#include "support/temp_home.hpp"

namespace brontal::openclaw {
namespace {

using test::LogCapture;
using test::TempHome;
using test::UtilDoubles;

// The stream is a temporary, so the file is written out and closed when the statement ends, before
// the code under test reads it.
void put(const std::filesystem::path& p, const std::string& text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::trunc) << text;
}

// Force-stop stages against recorded kill/pkill: what runs depends on when the process dies.
TEST(ForceStop, StagesStopAsSoonAsTheProcessIsDead) {
  // Each line of rules gives a command pattern, an exit status, an action and an output file. The
  // status "alive" answers from the flag that set_alive sets, and "die" clears that flag.
  struct Case {
    const char* name;
    const char* rules;
    std::vector<std::string> calls;
  };
  // In the first row the group kill ends the process, so one probe follows and nothing else. In
  // the second the group kill exits with 1, the single kill follows, and the probe after it finds
  // the process dead.
  const Case cases[] = {
      {"group kill works",
       "kill -0 *|alive||\nkill -9 -- -123|0|die|\n",
       {"kill -9 -- -123", "kill -0 123"}},
      {"group kill fails, single kill works",
       "kill -0 *|alive||\nkill -9 -- -123|1||\nkill -9 123|0|die|\n",
       {"kill -9 -- -123", "kill -9 123", "kill -0 123"}},
  };
  for (const auto& c : cases) {
    UtilDoubles d;
    d.rules(c.rules);
    d.set_alive(true);
    OpenClawManager::stop_pid_force(123);
    EXPECT_EQ(d.calls(), c.calls) << c.name;
  }
}

TEST(ForceStop, ASurvivorGetsEveryStageIncludingThreadsAndTheBroadKill) {
  UtilDoubles d;
  // The probe succeeds every time, so the process never looks dead and no stage can end the
  // procedure early. The group kill fails, which brings in the kill of the single pid.
  d.rules("kill -0 *|0||\nkill -9 -- *|1||\n");
  LogCapture logs;
  auto pid = static_cast<std::uint32_t>(::getpid());  // our own threads; every kill is recorded only
  auto start = std::chrono::steady_clock::now();
  OpenClawManager::stop_pid_force(pid);
  auto took = std::chrono::steady_clock::now() - start;
  // The lower bound holds the procedure to its waits between stages; the upper one catches a wait
  // that no longer ends in time.
  EXPECT_GE(took, std::chrono::milliseconds(1900));
  EXPECT_LT(took, std::chrono::milliseconds(6000));
  auto calls = d.calls();
  auto p = std::to_string(pid);
  // Guards the indexed reads below: a failed ASSERT leaves the test before they run past the end.
  ASSERT_GE(calls.size(), 4u);
  EXPECT_EQ(calls[0], "kill -9 -- -" + p);
  EXPECT_EQ(calls[1], "kill -9 " + p);
  auto pkill = std::find(calls.begin(), calls.end(), "pkill -9 -f openclaw.*gateway");
  ASSERT_NE(pkill, calls.end());
  EXPECT_NE(std::find(calls.begin(), pkill, "kill -9 " + p), pkill);  // main thread id == pid
  // The procedure ends with one more probe, even after the broad kill.
  EXPECT_EQ(calls.back(), "kill -0 " + p);
  EXPECT_EQ(logs.index_of("[OpenClaw] Force stopping process group/PID " + p + " with SIGKILL"), 0);
  EXPECT_TRUE(logs.contains("[OpenClaw] Sending SIGKILL to thread " + p + " of PID " + p));
}

TEST(PidfileStop, Cases) {
  // The stop function takes no path, so this temporary home decides which pidfile it finds. The
  // blocks share the file, and each one sets up the state it needs.
  TempHome home;
  auto pidfile = home.data_dir() / gateway::kPidfileName;
  const std::string record = R"({"pid":321,"marker":"abc-marker","started_at_ms":1,"entry":"e"})";
  {
    UtilDoubles d;
    LogCapture logs;
    EXPECT_EQ(OpenClawManager::stop_managed_process_from_pidfile(), false);  // missing
    EXPECT_TRUE(logs.messages().empty());
    EXPECT_TRUE(d.calls().empty());
  }
  {
    UtilDoubles d;
    // The entry member is absent, so the text is not accepted as a record. Neither kill nor ps
    // runs on its pid.
    put(pidfile, R"({"pid":321,"marker":"abc-marker","started_at_ms":1})");
    EXPECT_EQ(OpenClawManager::stop_managed_process_from_pidfile(), false);  // not a record: kept
    EXPECT_TRUE(path_exists(pidfile));
    EXPECT_TRUE(d.calls().empty());
  }
  {
    UtilDoubles d;
    // The failing probe means that pid 321 is gone. That alone is enough to drop the file, with no
    // look at the marker.
    d.rules("kill -0 *|1||\n");
    put(pidfile, record);
    LogCapture logs;
    EXPECT_EQ(OpenClawManager::stop_managed_process_from_pidfile(), false);  // stale: removed
    EXPECT_FALSE(path_exists(pidfile));
    EXPECT_TRUE(logs.contains("[OpenClaw] Stale pidfile found (pid 321 not alive), removing " +
                              path_text(pidfile)));
  }
  {
    UtilDoubles d;
    // The pid is alive but carries another marker, as happens when the system has given the number
    // to a different process. The stop ends after the probe and the ps query.
    d.write("ps.out", "node openclaw.mjs gateway OPENCLAW_MANAGED_MARKER=other-marker\n");
    d.rules("kill -0 *|0||\nps *|0||ps.out\n");
    put(pidfile, record);
    LogCapture logs;
    EXPECT_EQ(OpenClawManager::stop_managed_process_from_pidfile(), false);  // foreign: kept, untouched
    EXPECT_TRUE(path_exists(pidfile));
    EXPECT_EQ(d.calls(), (std::vector<std::string>{"kill -0 321", "ps e -p 321 -o command="}));
    EXPECT_TRUE(logs.contains(
        "[OpenClaw] PID 321 does not match marker from pidfile, skip kill to avoid accidental termination"));
  }
  {
    UtilDoubles d;
    d.write("ps.out", "node openclaw.mjs gateway A=1 OPENCLAW_MANAGED_MARKER=abc-marker B=2\n");
    // The four calls follow from these rules: the probe finds 321 alive, ps shows the right
    // marker, the group kill ends the process, and the last probe confirms it. Only then is the
    // result true and the file gone.
    d.rules("kill -0 *|alive||\nps *|0||ps.out\nkill -9 -- -321|0|die|\n");
    d.set_alive(true);
    put(pidfile, record);
    LogCapture logs;
    EXPECT_EQ(OpenClawManager::stop_managed_process_from_pidfile(), true);
    EXPECT_FALSE(path_exists(pidfile));
    EXPECT_EQ(d.calls(), (std::vector<std::string>{"kill -0 321", "ps e -p 321 -o command=", "kill -9 -- -321",
                                                   "kill -0 321"}));
    EXPECT_TRUE(logs.contains("[OpenClaw] Stopping managed process from pidfile (pid=321, marker=abc-marker)"));
  }
}

TEST(PidfileStop, MarkerMatchesOnlyTheWholeVariable) {
  struct Case {
    const char* marker;
    const char* ps;
    bool match;
  };
  // The variable may be set off by a space or a tab and may end the text. An empty marker matches
  // nothing, not even an empty variable. A shorter value, a longer value and a longer variable
  // name all fail, so a plain substring search would not do.
  const Case cases[] = {
      {"abc-marker", "node gw A=1 OPENCLAW_MANAGED_MARKER=abc-marker B=2\n", true},
      {"abc-marker", "node gw\tOPENCLAW_MANAGED_MARKER=abc-marker", true},
      {"", "node gw OPENCLAW_MANAGED_MARKER=abc-marker\n", false},
      {"", "node gw OPENCLAW_MANAGED_MARKER=\n", false},
      {"abc", "node gw OPENCLAW_MANAGED_MARKER=abc-marker\n", false},
      {"abc-marker", "node gw OPENCLAW_MANAGED_MARKER=abc-marker2\n", false},
      {"abc-marker", "node gw XOPENCLAW_MANAGED_MARKER=abc-marker\n", false},
      {"abc-marker", "node gw\n", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ps_output_carries_marker(c.ps, c.marker), c.match) << "marker '" << c.marker << "' in " << c.ps;

  // A pidfile with an empty marker never reaches the kill, whatever marker the process carries.
  TempHome home;
  UtilDoubles d;
  d.write("ps.out", "node openclaw.mjs gateway OPENCLAW_MANAGED_MARKER=abc-marker\n");
  // Both the probe and ps succeed, so the marker check is the only thing left between this pidfile
  // and a kill.
  d.rules("kill -0 *|0||\nps *|0||ps.out\n");
  put(home.data_dir() / gateway::kPidfileName, R"({"pid":321,"marker":"","started_at_ms":1,"entry":"e"})");
  EXPECT_EQ(OpenClawManager::stop_managed_process_from_pidfile(), false);
  EXPECT_EQ(d.calls(), (std::vector<std::string>{"kill -0 321", "ps e -p 321 -o command="}));
  EXPECT_TRUE(path_exists(home.data_dir() / gateway::kPidfileName));
}

TEST(PortKill, StopsEveryListenerInOrderAndDropsThePidfile) {
  TempHome home;
  auto pidfile = home.data_dir() / gateway::kPidfileName;
  {
    UtilDoubles d;
    put(pidfile, "{}");
    // The answer is unsorted and names 123 twice. The result is 45, 123, so the pids are put in
    // numeric order and each is stopped once.
    d.write("lsof.out", "123\n45\n123\n");
    // lsof exits with 1 here and its output is still used, so the exit status alone does not count
    // as a failed query.
    d.rules("lsof *|1||lsof.out\nkill -0 *|1||\n");
    auto r = OpenClawManager::force_kill_port_occupants(18889);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, (std::vector<std::uint32_t>{45, 123}));
    auto calls = d.calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls[0], "lsof -nP -tiTCP:18889 -sTCP:LISTEN");
    auto at45 = std::find(calls.begin(), calls.end(), "kill -9 -- -45");
    auto at123 = std::find(calls.begin(), calls.end(), "kill -9 -- -123");
    ASSERT_NE(at45, calls.end());
    EXPECT_LT(at45, at123);
    // The file holds only "{}", so it is dropped without having to be a valid record.
    EXPECT_FALSE(path_exists(pidfile));
  }
  {
    // With no rules the lsof double lists no pids. An idle port is a success with an empty list,
    // and the pidfile stays because nothing was stopped.
    UtilDoubles d;
    put(pidfile, "{}");
    auto r = OpenClawManager::force_kill_port_occupants(18889);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->empty());
    EXPECT_TRUE(path_exists(pidfile));
  }
  {
    auto saved = platform::system_util_paths();
    auto paths = saved;
    paths.lsof = "/nonexistent/lsof";
    platform::set_system_util_paths(paths);
    auto r = OpenClawManager::force_kill_port_occupants(18889);
    // The paths are put back before the ASSERT, since a failed ASSERT returns at once and would
    // leave the missing lsof in place for later tests.
    platform::set_system_util_paths(saved);
    ASSERT_FALSE(r);
    // Only the start of the message is compared, because the system supplies the rest.
    EXPECT_EQ(r.error().rfind("Failed to query port 18889 via lsof: ", 0), 0u) << r.error();
  }
}

// Starts a child in a process group of its own, so its pid is also its group id and a group kill
// cannot reach the test program. If the spawn fails the result is -1, and callers must check for a
// positive pid before signalling: kill with -1 addresses every process the user may signal.
pid_t spawn_sleep(std::vector<std::pair<std::string, std::string>> env = {}) {
  platform::SpawnOptions o;
  o.program = "sleep";
  o.args = {"30"};
  o.new_process_group = true;
  o.out = o.err = platform::Stdio::Null;
  o.env_add = std::move(env);
  auto sp = platform::spawn_process(o);
  EXPECT_TRUE(sp);
  return sp ? sp->pid : -1;
}

// Held children are reaped on the current run time.
struct CurrentRuntime {
  Runtime rt{2, 1};
  CurrentRuntime() { Runtime::set_current(&rt); }
  ~CurrentRuntime() {
    rt.shutdown();
    Runtime::set_current(nullptr);
  }
};

// Polls every 20 ms until signal 0 can no longer be sent. A killed child that nobody has waited
// for still accepts signal 0, so for the test's own children true means killed and also reaped.
// Something, such as a ChildHandle or the manager, has to do that reaping.
bool gone_within(pid_t pid, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (::kill(pid, 0) != 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// The real kill and ps; only the broad kill is a double.
TEST(ManagerStop, HeldChildIsKilledAndReapedAndThePidfileRemoved) {
  CurrentRuntime rt;
  TempHome home;
  UtilDoubles d({"pkill"});
  std::filesystem::create_directories(home.data_dir());
  auto pid = spawn_sleep();
  ASSERT_GT(pid, 0);
  LogCapture logs;
  {
    OpenClawManager m(home.data_dir());
    m.adopt_child(pid);
    EXPECT_EQ(m.get_pid(), static_cast<std::uint32_t>(pid));
    ASSERT_TRUE(m.write_pidfile({static_cast<std::uint32_t>(pid), "x", 1, "e"}));
    EXPECT_TRUE(m.stop());
  }
  EXPECT_TRUE(gone_within(pid, std::chrono::seconds(2)));
  EXPECT_FALSE(path_exists(home.data_dir() / gateway::kPidfileName));
  EXPECT_TRUE(d.calls().empty());  // the reaped child never reached the broad kill
  EXPECT_EQ(logs.index_of("[OpenClaw] Stopping managed process (PID: " + std::to_string(pid) + ")..."), 0);
  EXPECT_TRUE(logs.contains("[OpenClaw] Stop flow finished for in-memory child handle"));
}

TEST(ManagerStop, AChildThatAlreadyExitedIsNotSignalled) {
  CurrentRuntime rt;
  TempHome home;
  UtilDoubles d;
  auto pid = spawn_sleep();
  ASSERT_GT(pid, 0);
  OpenClawManager m(home.data_dir());
  m.adopt_child(pid);
  ::kill(pid, SIGKILL);
  ASSERT_TRUE(gone_within(pid, std::chrono::seconds(2)));  // reaped by its handle
  EXPECT_EQ(m.get_pid(), static_cast<std::uint32_t>(pid));  // still answers until released
  LogCapture logs;
  EXPECT_TRUE(m.stop());
  EXPECT_TRUE(d.calls().empty());
  EXPECT_EQ(logs.index_of("[OpenClaw] Stopping process..."), 0);
}

// A start while the manager holds a child only logs the configuration: nothing is written.
TEST(GatewayStart, AManagerHoldingAChildOnlyLogsTheConfiguration) {
  TempHome home;
  UtilDoubles d;
  Runtime rt{2, 1};
  Runtime::set_current(&rt);
  auto pid = spawn_sleep();
  ASSERT_GT(pid, 0);
  d.rules("kill -0 *|1||\n");  // dead by the time the manager is dropped
  {
    // The manager is dropped at the end of this scope, while the runtime is still current. The
    // kill utility is a double here, so the test ends the real sleep itself afterwards.
    OpenClawManager m(home.data_dir());
    m.adopt_child(pid);
    LogCapture logs;
    auto r = test::run_on(rt, m.start(4242));
    EXPECT_TRUE(r);
    auto msgs = logs.messages();
    // Guards the fixed positions read below, up to index 9.
    ASSERT_EQ(msgs.size(), 10u);
    EXPECT_EQ(msgs.front(), "========== OpenClaw Configuration ==========");
    EXPECT_EQ(msgs[1], "[config] Mode: Production");
    EXPECT_EQ(msgs[8], "[config] Callback port: 4242");
    EXPECT_EQ(msgs.back(), "============================================");
    EXPECT_FALSE(path_exists(home.data_dir() / ".openclaw.json"));
    EXPECT_FALSE(path_exists(home.data_dir() / gateway::kPidfileName));
  }
  ::kill(pid, SIGKILL);
  Runtime::set_current(nullptr);
}

// A replaced manager stops only its own child. The replacement carries the marker its pidfile
// names, so an ordinary stop of the old manager would kill it and lose its record.
TEST(ManagerRetire, StopsOnlyItsOwnChild) {
  struct Case {
    const char* name;
    bool pidfile_names_old;  // the replacement never wrote its record
  };
  CurrentRuntime rt;
  for (const auto& c : {Case{"pidfile of the replacement", false}, Case{"pidfile of the old child", true}}) {
    TempHome home;
    UtilDoubles d({"pkill"});
    std::filesystem::create_directories(home.data_dir());
    auto old_child = spawn_sleep();
    auto replacement = spawn_sleep({{gateway::kEnvManagedMarker, "new-marker"}});
    ASSERT_GT(old_child, 0);
    ASSERT_GT(replacement, 0);
    ManagedProcessRecord record{static_cast<std::uint32_t>(c.pidfile_names_old ? old_child : replacement),
                                c.pidfile_names_old ? "old-marker" : "new-marker", 1, "e"};
    {
      OpenClawManager m(home.data_dir());
      m.adopt_child(old_child);
      ASSERT_TRUE(m.write_pidfile(record));
      m.retire();
    }  // dropping a retired manager stops nothing more
    EXPECT_TRUE(gone_within(old_child, std::chrono::seconds(2))) << c.name;
    EXPECT_EQ(::kill(replacement, 0), 0) << c.name;
    EXPECT_EQ(path_exists(home.data_dir() / gateway::kPidfileName), !c.pidfile_names_old) << c.name;
    EXPECT_TRUE(d.calls().empty()) << c.name;
    ::kill(-replacement, SIGKILL);
    ::waitpid(replacement, nullptr, 0);
  }
}

// The pidfile fallback against a live process: only one carrying the marker is stopped.
TEST(PidfileStop, LiveProcessIsStoppedOnlyWithItsMarker) {
  CurrentRuntime rt;
  TempHome home;
  UtilDoubles d({"pkill"});
  std::filesystem::create_directories(home.data_dir());
  const std::string marker = "0d8c6f1e-5b7a-4e2f-9c3d-2a1b0c9d8e7f";
  for (bool right_marker : {false, true}) {
    auto pid = spawn_sleep({{gateway::kEnvManagedMarker, marker}});
    ASSERT_GT(pid, 0);
    ChildHandle reaper(pid);
    OpenClawManager writer(home.data_dir());
    auto recorded = right_marker ? marker : std::string("ffffffff-0000-4000-8000-000000000000");
    ASSERT_TRUE(writer.write_pidfile({static_cast<std::uint32_t>(pid), recorded, 1, "e"}));
    LogCapture logs;
    auto r = OpenClawManager::stop_managed_process_from_pidfile();
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, right_marker);
    if (right_marker) {
      EXPECT_TRUE(gone_within(pid, std::chrono::seconds(2)));
      EXPECT_FALSE(path_exists(home.data_dir() / gateway::kPidfileName));
      EXPECT_TRUE(logs.contains("[OpenClaw] Stopping managed process from pidfile (pid=" + std::to_string(pid) +
                                ", marker=" + marker + ")"));
    } else {
      EXPECT_EQ(::kill(pid, 0), 0);
      EXPECT_TRUE(path_exists(home.data_dir() / gateway::kPidfileName));
      EXPECT_TRUE(logs.contains("[OpenClaw] PID " + std::to_string(pid) +
                                " does not match marker from pidfile, skip kill to avoid accidental termination"));
      ::kill(pid, SIGKILL);
      ASSERT_TRUE(gone_within(pid, std::chrono::seconds(2)));
      std::filesystem::remove(home.data_dir() / gateway::kPidfileName);
    }
    (void)writer.stop();  // nothing held, no pidfile
  }
  EXPECT_TRUE(d.calls().empty());
}

}  // namespace
}  // namespace brontal::openclaw
