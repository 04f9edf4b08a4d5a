// The gateway's life under the manager, against the staged stand-in on 127.0.0.1:18889.
#include <chrono>
#include <csignal>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/fs.hpp"
#include "common/json.hpp"
#include "common/timings.hpp"
#include "core/paths.hpp"
#include "openclaw/bootstrap.hpp"
#include "openclaw/child_process.hpp"
#include "openclaw/commands.hpp"
#include "openclaw/config.hpp"
#include "openclaw/gateway_protocol.hpp"
#include "openclaw/manager.hpp"
#include "openclaw/scope_repair.hpp"
#include "platform/process.hpp"
#include "support/doubles/doubles.hpp"
#include "support/log_capture.hpp"
#include "support/run_task.hpp"
#include "support/temp_home.hpp"

namespace brontal::openclaw {
namespace {

using namespace std::chrono_literals;

// Entries in /proc cmdline and environ each end in a NUL, so a piece is pushed at the NUL and the
// tail only if something is left over: "a\0b\0" gives {"a", "b"} with no empty third entry. An
// empty argument in the middle is kept as "".
std::vector<std::string> nul_split(const std::string& text) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : text) {
    if (c == '\0') {
      out.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}

// Copies the stream to its end rather than asking for a size first, because files under /proc
// report a size of zero. A path that cannot be opened gives an empty string, not an error.
std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Each test gets its own home, runtime and manager slot, but the port is fixed, so two of these
// tests cannot run on one machine at the same time.
class GatewayProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    Runtime::set_current(&rt_);
    // A fatal failure here skips the test body, while TearDown still runs.
    ASSERT_FALSE(running()) << "port 18889 is busy before the test";
  }
  void TearDown() override {
    (void)stop_openclaw(state_);
    // Waits up to 3 s (30 times 100 ms) for the port to close, since the next test's SetUp fails
    // if it is still busy. The current runtime is cleared only after the stop and these probes are
    // done.
    for (int i = 0; i < 30 && running(); ++i) std::this_thread::sleep_for(100ms);
    Runtime::set_current(nullptr);
  }

  // Tells whether something listens, not whose it is: it is also true for a foreign server while
  // state_ holds no manager.
  bool running() { return test::run_on(rt_, OpenClawManager::is_running()); }
  Result<bool> start() { return test::run_on(rt_, start_openclaw(state_, 30889)); }
  std::filesystem::path pidfile() const { return home_.data_dir() / gateway::kPidfileName; }
  // Empty both when the pidfile is missing and when its text does not parse, so a test that
  // asserts on it checks both at once.
  std::optional<ManagedProcessRecord> record() const {
    auto text = read_file(pidfile());
    if (!text) return std::nullopt;
    auto r = parse_managed_process_record(*text);
    if (!r) return std::nullopt;
    return *r;
  }
  // Whether the configuration writer gives the gateway a token the repair can read back.
  bool config_ready() const {
    return read_gateway_auth_token_from_config(home_.data_dir() / ".openclaw.json").has_value();
  }

  // Declared first so that it is destroyed last: state_, rt_ and the pkill double are gone before
  // the home folder is.
  test::TempHome home_;
  test::UtilDoubles pkill_{{"pkill"}};  // the broad kill never runs for real
  Runtime rt_{3, 2};
  OpenClawState state_;
};

TEST_F(GatewayProcess, StatusReportsTheStagedPackage) {
  auto status = test::run_on(rt_, get_openclaw_status());
  auto r = get_resource_dir();
  EXPECT_EQ(status["installed"], true);
  EXPECT_EQ(status["running"], false);
  EXPECT_EQ(status["status"], "bundled");
  EXPECT_EQ(status["nodePath"], path_text(r / "node" / "bin" / "node"));
  EXPECT_EQ(status["openclawPath"], path_text(r / "openclaw" / "openclaw.mjs"));
  EXPECT_TRUE(std::filesystem::exists(r / "openclaw" / "node_modules" / "ws" / "package.json"));
  // The 13 characters are {"installed": up to the colon, so this pins that key as the first one in
  // the serialised text. Comparing by key, as above, would not notice a changed order.
  EXPECT_EQ(to_compact_text(status).substr(0, 13), "{\"installed\":");
}

TEST_F(GatewayProcess, StartRunsTheGatewayAsSpecifiedAndStopClearsEverything) {
  test::LogCapture logs;
  auto started = start();
  ASSERT_TRUE(started) << started.error();
  EXPECT_TRUE(*started);
  EXPECT_TRUE(running());

  auto rec = record();
  ASSERT_TRUE(rec);
  pid_t pid = static_cast<pid_t>(rec->pid);
  EXPECT_EQ(state_.manager->get_pid(), rec->pid);
  EXPECT_EQ(::getpgid(pid), pid);  // leads its own group
  {
    // Listening on the loopback address only (0100007F:49C9, state 0A).
    std::istringstream tcp(slurp("/proc/net/tcp") + slurp("/proc/net/tcp6"));
    std::vector<std::string> listeners;
    for (std::string line; std::getline(tcp, line);) {
      std::istringstream fields(line);
      std::string slot, local, remote, st;
      // The heading line of each table passes through here too, but its fourth field is the word
      // "st", so the state test drops it.
      fields >> slot >> local >> remote >> st;
      if (st == "0A" && local.size() > 5 && local.substr(local.size() - 5) == ":49C9") listeners.push_back(local);
    }
    EXPECT_EQ(listeners, std::vector<std::string>{"0100007F:49C9"});
  }
  auto project = get_openclaw_project_dir();
  EXPECT_EQ(rec->entry, path_text(project / "openclaw.mjs"));

  auto argv = nul_split(slurp("/proc/" + std::to_string(pid) + "/cmdline"));
  // Compares the whole vector, so an extra, missing or reordered argument fails as well as a wrong
  // one.
  EXPECT_EQ(argv, (std::vector<std::string>{path_text(get_node_path()),
                                            path_text(project / "openclaw.mjs"), "gateway", "--port", "18889",
                                            "--verbose"}));

  std::map<std::string, std::string> env;
  for (const auto& kv : nul_split(slurp("/proc/" + std::to_string(pid) + "/environ"))) {
    // Cuts at the first '=' only, so a value may contain more of them: "A=b=c" becomes A with the
    // value "b=c".
    auto eq = kv.find('=');
    if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  auto data = path_text(home_.data_dir());
  auto ext = path_text(project / "dist" / "extensions");
  const std::pair<const char*, std::string> expected[] = {
      {"OPENCLAW_CONFIG_PATH", data + "/.openclaw.json"},
      {"OPENCLAW_HOME", data},
      {"OPENCLAW_STATE_DIR", data},
      {"OPENCLAW_GATEWAY_PORT", "18889"},
      {"OPENCLAW_SERVICE_KIND", "gateway"},
      {"OPENCLAW_SERVICE_MARKER", "1"},
      {"OPENCLAW_BUNDLED_PLUGINS_DIR", ext},
      {"OPENCLAW_EXTENSIONS_DIR", ext},
      {"OPENCLAW_SKIP_USER_PLUGINS", "1"},
      {"OPENCLAW_INSECURE_PLUGIN_PATHS", "1"},
      {"NODE_PATH", path_text(project / "node_modules")},
      {"NODE_ENV", "production"},
      {"OPENCLAW_MANAGED_MARKER", rec->marker},
  };
  // A variable that was not passed on is created here as an empty string and so fails the
  // comparison, with its name in the message.
  for (const auto& [k, v] : expected) EXPECT_EQ(env[k], v) << k;
  // The token's value is not compared, only its presence, so this needs count: indexing would add
  // the key.
  EXPECT_TRUE(env.count("OPENCLAW_GATEWAY_TOKEN"));
  EXPECT_EQ(rec->marker.size(), 36u);

  struct stat st {};
  ASSERT_EQ(::stat((home_.data_dir() / ".openclaw.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_GE(logs.index_of("========== OpenClaw Configuration =========="), 0);
  EXPECT_GE(logs.index_of("[OpenClaw] Started successfully with PID: Some(" + std::to_string(pid) + ")"), 0);

  // The grant can only be checked when the gateway token reads back from the configuration. If it
  // does and the identity file is missing, the empty fallback text does not parse and the
  // assertion below fails.
  if (config_ready()) {
    auto grant = parse_json(read_file(home_.data_dir() / "identity" / "device-auth.json").value_or(""));
    ASSERT_TRUE(grant);
    auto scopes = (*grant)["tokens"]["operator"]["scopes"];
    EXPECT_NE(std::find(scopes.begin(), scopes.end(), "operator.write"), scopes.end());
    EXPECT_NE(std::find(scopes.begin(), scopes.end(), "operator.approvals"), scopes.end());
  }

  ASSERT_TRUE(stop_openclaw(state_));
  EXPECT_FALSE(state_.manager);
  EXPECT_FALSE(running());
  EXPECT_FALSE(path_exists(pidfile()));
  // Signal 0 delivers nothing and only asks whether the pid exists. A zombie would still answer
  // with 0, so this holds only once the process has been reaped as well as killed.
  EXPECT_NE(::kill(pid, 0), 0);
}

// What /proc shows a process's descriptors to be ("socket:[123]", a path, ...), by number.
std::map<int, std::string> open_descriptors(const std::string& pid) {
  std::map<int, std::string> out;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + pid + "/fd")) {
    std::error_code ec;
    auto target = std::filesystem::read_symlink(entry.path(), ec);
    if (!ec) out[std::stoi(entry.path().filename().string())] = target.string();
  }
  return out;
}

// A listener and a connection of the app's own, opened the way the app opens them, stay out of
// the gateway: it holds nothing of the app's but its standard streams.
TEST_F(GatewayProcess, TheGatewayHoldsNoDescriptorOfTheAppsButItsStandardStreams) {
  asio::ip::tcp::acceptor listener(rt_.executor(), {asio::ip::make_address_v4("127.0.0.1"), 0});
  asio::ip::tcp::socket client(rt_.executor());
  client.connect(listener.local_endpoint());
  // Not close-on-exec, as a library might leave one.
  int plain = ::open((home_.path() / "app-file").c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(plain, 0);

  ASSERT_TRUE(start());
  auto rec = record();
  ASSERT_TRUE(rec);
  auto ours = open_descriptors("self");
  auto theirs = open_descriptors(std::to_string(rec->pid));
  // Event descriptors all show as one anonymous inode: only what names one object is compared.
  auto names_one = [](const std::string& t) { return !t.starts_with("anon_inode:") && t != "/dev/null"; };
  std::set<std::string> ours_shown;
  for (const auto& [fd, target] : ours) ours_shown.insert(target);
  EXPECT_TRUE(ours_shown.count(path_text(home_.path() / "app-file")));
  for (const auto& [fd, target] : theirs) {
    if (fd <= 2 || !names_one(target)) continue;
    EXPECT_FALSE(ours_shown.count(target)) << "gateway fd " << fd << " is the app's " << target;
  }
  ::close(plain);
}

// Puts an unrelated HTTP server on the gateway's port. A normal start has to refuse and leave that
// server alive; only the explicit force kill may end it.
TEST_F(GatewayProcess, ForeignListenerIsRefusedThenForceKilled) {
  platform::SpawnOptions o;
  o.program = "python3";
  o.args = {"-m", "http.server", "18889", "--bind", "127.0.0.1"};
  o.new_process_group = true;
  o.out = o.err = platform::Stdio::Null;
  o.cwd = home_.path();
  auto sp = platform::spawn_process(o);
  ASSERT_TRUE(sp) << sp.error();
  ChildHandle foreign(sp->pid);
  // The server needs a moment to bind; up to 10 s are allowed. Starting the gateway earlier could
  // find the port still free and miss the case under test.
  for (int i = 0; i < 100 && !running(); ++i) std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(running());

  test::LogCapture logs;
  auto r = start();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), kPortOccupiedText);
  // Checked before the force kill, so that the server's end further down can only be put down to
  // that call and not to the refused start.
  EXPECT_FALSE(foreign.exited());
  EXPECT_TRUE(logs.contains("[OpenClaw] Found running gateway without in-memory manager, trying pidfile cleanup"));
  EXPECT_TRUE(logs.contains("[OpenClaw] No managed pidfile process found for cleanup"));

  auto killed = test::run_on(rt_, force_kill_openclaw_port_occupants());
  ASSERT_TRUE(killed) << killed.error();
  EXPECT_EQ(*killed, "已强制关闭占用 18889 端口的进程: [" + std::to_string(sp->pid) + "]");
  for (int i = 0; i < 50 && !foreign.exited(); ++i) std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(foreign.exited());

  // With the listener gone the same call is an error, not an empty success; its text says that no
  // listening process was found on the port.
  auto none = test::run_on(rt_, force_kill_openclaw_port_occupants());
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "未找到占用 18889 端口的监听进程");
}

// The first start in a fresh home has to repair the device scopes. The second start, after a stop
// in the same home, finds the stored grant and must not repair again.
TEST_F(GatewayProcess, RepairLinesAndNoSecondRepair) {
  test::LogCapture logs;
  ASSERT_TRUE(start());
  if (!config_ready()) GTEST_SKIP() << "gateway token not readable from the configuration";
  const char* order[] = {"[OpenClaw] Repairing backend gateway device scopes",
                         "[OpenClaw] Full command:", "[OpenClaw] Backend gateway device scopes repaired",
                         "[OpenClaw] Started successfully with PID: Some("};
  int last = -1;
  auto msgs = logs.messages();
  for (const char* want : order) {
    int at = -1;
    // Each search begins just after the previous hit, so the four lines must come in this order
    // but others may lie between them. With a hit at index 4 the next search starts at 5. A
    // missing line leaves at = -1, which fails the check below.
    for (int i = last + 1; i < static_cast<int>(msgs.size()); ++i) {
      // rfind with position 0 can only match at the start, so this is a prefix test; the lines end
      // in text that varies, such as a pid.
      if (msgs[i].rfind(want, 0) == 0) {
        at = i;
        break;
      }
    }
    EXPECT_GT(at, last) << want;
    last = at;
  }
  bool approving = false;
  for (const auto& m : msgs) approving = approving || m.rfind("[OpenClaw] Approving backend gateway pairing request: ", 0) == 0;
  EXPECT_TRUE(approving);
  for (const auto& m : msgs) EXPECT_EQ(m.find("approveDevicePairing"), std::string::npos) << "script text logged";

  ASSERT_TRUE(stop_openclaw(state_));
  // Drops the lines of the first run, or its repair line would still be found by the check after
  // the second start.
  logs.clear();
  ASSERT_TRUE(start());
  EXPECT_FALSE(logs.contains("[OpenClaw] Repairing backend gateway device scopes"));
}

// How the repair ends for each way the gateway treats its backend client.
TEST_F(GatewayProcess, RepairOutcomesByBackendTreatment) {
  struct Case {
    const char* mode;
    std::vector<std::string> lines;  // in this order, each a prefix
  };
  const Case cases[] = {
      {"approved", {"[OpenClaw] Repairing backend gateway device scopes", "[OpenClaw] Backend gateway device scopes ready"}},
      {"no-request-id",
       {"[OpenClaw] Repairing backend gateway device scopes", "[OpenClaw] Approving backend gateway pairing request: ",
        "[OpenClaw] Backend gateway device scopes repaired"}},
      {"always-refuse",
       {"[OpenClaw] Approving backend gateway pairing request: ",
        "[OpenClaw] Backend gateway scope bootstrap failed: Backend gateway scope repair failed after approval: "
        "pairing required"}},
      {"silent",
       {"[OpenClaw] Repairing backend gateway device scopes",
        "[OpenClaw] Backend gateway scope bootstrap failed: Backend gateway pairing repair failed: timeout"}},
  };
  for (const auto& c : cases) {
    // Without these two removals the grant left by an earlier case would let the next start skip
    // the repair, as the test above shows, and the chosen mode would not be exercised.
    std::filesystem::remove_all(home_.data_dir() / "identity");
    std::filesystem::remove_all(home_.data_dir() / "devices");
    ::setenv("OPENCLAW_STANDIN_BACKEND", c.mode, 1);
    // A new capture for each case, so a line logged in an earlier case cannot satisfy a later one.
    test::LogCapture logs;
    auto r = start();
    ::unsetenv("OPENCLAW_STANDIN_BACKEND");
    ASSERT_TRUE(r) << c.mode << ": " << r.error();  // a failed repair never fails the start
    auto msgs = logs.messages();
    size_t from = 0;
    for (const auto& want : c.lines) {
      auto it = std::find_if(msgs.begin() + static_cast<long>(from), msgs.end(),
                             [&](const std::string& m) { return m.rfind(want, 0) == 0; });
      ASSERT_NE(it, msgs.end()) << c.mode << ": " << want;
      // One past the hit, so that two wanted lines cannot be matched by the same message.
      from = static_cast<size_t>(it - msgs.begin()) + 1;
    }
    // The port is shared by the cases, so each gateway has to be gone before the next one starts.
    ASSERT_TRUE(stop_openclaw(state_));
  }
}

TEST_F(GatewayProcess, AGatewayKilledByHandIsReplaced) {
  ASSERT_TRUE(start());
  auto first = record();
  ASSERT_TRUE(first);
  // Killed behind the manager's back: state_ and the pidfile still name the dead process when the
  // next start comes.
  ASSERT_EQ(::kill(static_cast<pid_t>(first->pid), SIGKILL), 0);
  for (int i = 0; i < 50 && running(); ++i) std::this_thread::sleep_for(100ms);
  ASSERT_FALSE(running());

  test::LogCapture logs;
  auto again = start();
  ASSERT_TRUE(again) << again.error();
  auto second = record();
  ASSERT_TRUE(second);
  // A new pid shows that the start did not simply hand back the stale manager. The pidfile, the
  // manager and the live process must then all agree on it.
  EXPECT_NE(second->pid, first->pid);
  EXPECT_EQ(::kill(static_cast<pid_t>(second->pid), 0), 0);
  EXPECT_TRUE(running());
  EXPECT_EQ(state_.manager->get_pid(), second->pid);
  // The dead one is retired: never signalled, and the new record stays.
  for (const auto& m : logs.messages()) EXPECT_NE(m.rfind("[OpenClaw] Stopping replaced process", 0), 0u) << m;
  // The double records each call made to it, so an empty record means the broad kill was not
  // reached.
  EXPECT_TRUE(pkill_.calls().empty());
}

TEST_F(GatewayProcess, OutputThatIsNotUtf8IsSkippedAndTheRestStillRead) {
  ::setenv("OPENCLAW_STANDIN_NON_UTF8_LINE", "1", 1);
  test::LogCapture logs;
  auto r = start();
  ::unsetenv("OPENCLAW_STANDIN_NON_UTF8_LINE");
  ASSERT_TRUE(r);
  // Gateway output reaches the log independently of start returning, so the line after the bad one
  // is polled for, up to 2.5 s.
  for (int i = 0; i < 50 && !logs.contains("[OpenClaw] [standin] after the non-UTF-8 line"); ++i)
    std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(logs.contains("[OpenClaw] [standin] after the non-UTF-8 line"));
  // A prefix test, so it also catches a bad line that was logged cut short or with replaced bytes.
  for (const auto& m : logs.messages()) EXPECT_EQ(m.rfind("[OpenClaw] bad", 0), std::string::npos) << m;
}

TEST_F(GatewayProcess, ASlowGatewayIsWaitedFor) {
  ::setenv("OPENCLAW_STANDIN_READY_DELAY_MS", "1500", 1);
  test::LogCapture logs;
  auto r = start();
  ::unsetenv("OPENCLAW_STANDIN_READY_DELAY_MS");
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(logs.contains("[OpenClaw] Ready"));
  // No polling here: start may return success only once the port answers, even with the 1500 ms
  // delay.
  EXPECT_TRUE(running());
}

// The gateway it started is stopped again, and the slot keeps nothing of it.
TEST_F(GatewayProcess, AGatewayThatNeverListensIsStoppedAfterTheWait) {
  ::setenv("OPENCLAW_STANDIN_NEVER_LISTEN", "1", 1);
  test::LogCapture logs;
  auto r = start();
  ::unsetenv("OPENCLAW_STANDIN_NEVER_LISTEN");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Timeout waiting for OpenClaw to start");
  EXPECT_TRUE(logs.contains("[OpenClaw] Failed to become ready: Timeout waiting for OpenClaw to start"));
  EXPECT_FALSE(state_.manager);
  EXPECT_FALSE(path_exists(pidfile()));
  int stopped_at = -1;
  auto msgs = logs.messages();
  for (size_t i = 0; i < msgs.size(); ++i)
    if (msgs[i].rfind("[OpenClaw] Stopping managed process (PID: ", 0) == 0) stopped_at = static_cast<int>(i);
  // The loop keeps the last stop line and -1 if there is none. The failure line is known to be
  // present, so its index is at least 0 and a missing stop line fails here too.
  EXPECT_GT(stopped_at, logs.index_of("[OpenClaw] Failed to become ready: Timeout waiting for OpenClaw to start"));
}

// A gateway whose pidfile cannot be written is not left running unrecorded.
TEST_F(GatewayProcess, AnUnwritablePidfileStopsTheNewGateway) {
  // Opening a folder for writing fails even for root, whom read-only permission bits would not
  // stop.
  std::filesystem::create_directories(pidfile());  // a folder in the file's place
  test::LogCapture logs;
  auto r = start();
  ASSERT_FALSE(r);
  // Only the part up to the colon is compared, because the reason behind it comes from the system.
  EXPECT_EQ(r.error().rfind("Failed to write pidfile " + path_text(pidfile()) + ": ", 0), 0u) << r.error();
  EXPECT_TRUE(logs.contains("[OpenClaw] Failed to persist pidfile: " + r.error()));
  EXPECT_TRUE(logs.contains("[OpenClaw] Failed to start: " + r.error()));
  EXPECT_FALSE(state_.manager);
  for (int i = 0; i < 30 && running(); ++i) std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(running());
  std::filesystem::remove(pidfile());
}

// Nothing listens in this test, so both waits must fail: a limit of 0 with the same timeout text,
// and a limit of 1 within 2.5 s.
TEST_F(GatewayProcess, ReadinessWait) {
  test::LogCapture logs;
  auto r = test::run_on(rt_, OpenClawManager::wait_for_ready(0));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Timeout waiting for OpenClaw to start");
  auto t0 = std::chrono::steady_clock::now();
  r = test::run_on(rt_, OpenClawManager::wait_for_ready(1));
  EXPECT_FALSE(r);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2500ms);
  EXPECT_FALSE(logs.contains("[OpenClaw] Ready"));
}

// The approval script against the stand-in's approval module; no gateway needed.
TEST_F(GatewayProcess, ApprovalOutcomes) {
  struct Case {
    const char* mode;
    const char* error;
  };
  const Case cases[] = {
      {"", "unknown requestId: req-404"},
      {"forbidden", "missing scope: operator.admin"},
  };
  for (const auto& c : cases) {
    ::setenv("OPENCLAW_STANDIN_APPROVAL", c.mode, 1);
    test::LogCapture logs;
    auto r = test::run_on(rt_, OpenClawManager::approve_device("req-404"));
    ::unsetenv("OPENCLAW_STANDIN_APPROVAL");
    ASSERT_FALSE(r) << c.mode;
    EXPECT_EQ(r.error(), c.error);
    auto node = path_text(get_node_path());
    // The capture is new for each case, so positions count from 0: heading, "Full command:", the
    // environment, then the command with a placeholder for the script. at() throws on a missing
    // line instead of reading past the end.
    EXPECT_EQ(logs.messages().at(0), "[OpenClaw] Approving device locally: req-404 via Node: " + node);
    EXPECT_EQ(logs.messages().at(1), "[OpenClaw] Full command:");
    EXPECT_EQ(logs.messages().at(3), node + " -e <approve-device-script>");
    EXPECT_NE(logs.messages().at(2).find(" OPENCLAW_PAIR_REQUEST_ID=req-404 NODE_ENV=production \\"), std::string::npos);
  }
}

// A hung approval is cut off by the outer limit, with its whole process group.
TEST_F(GatewayProcess, HungApprovalTimesOut) {
  ::setenv("OPENCLAW_STANDIN_APPROVAL", "hang", 1);
  auto t0 = std::chrono::steady_clock::now();
  auto r = test::run_on(rt_, OpenClawManager::approve_device("req-1"));
  ::unsetenv("OPENCLAW_STANDIN_APPROVAL");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Device approval timeout");
  auto took = std::chrono::steady_clock::now() - t0;
  const auto limit = timing(Timing::GatewayApprovalLimit);
  EXPECT_GE(took, limit - 1s);
  EXPECT_LT(took, limit + 10s);
}

}  // namespace
}  // namespace brontal::openclaw
