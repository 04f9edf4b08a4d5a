/*
 * Runs the saving and loading of security settings against a scripted gateway and a temporary home
 * directory. Each test queues snapshots and answers in a shared FakeGateway, wraps it with
 * gateway_of, and drives the coroutine under test to its end with run_on. It then checks the
 * returned result and, where it matters, the calls recorded in the fake and the exec-approvals
 * file on disk. Snapshots are used up in order, so a test must queue one for each load that should
 * succeed; a load beyond them fails with the connection timeout.
 */
#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <mutex>

#include "common/fs.hpp"
#include "security/exec_approvals.hpp"
#include "security/settings_mapping.hpp"
#include "security/settings_service.hpp"
#include "support/run_task.hpp"
#include "support/temp_home.hpp"

namespace brontal::security {
namespace {

using test::run_on;

// The gateway as the commands see it: snapshots in order, answers by method, and a record of
// what was sent ("sessions.patch" as the client would send it).
struct FakeGateway {
  // Held while a fake call touches the queue, the record or the counter. The tests read those
  // fields without it, after run_on has returned.
  std::mutex m;
  // An entry may itself be a failure, which lets a test make the second load fail after a good
  // first one.
  std::deque<Result<OpenClawConfigSnapshot>> snapshots;
  // When false, the client factory yields nullopt, while snapshots can still be loaded.
  bool has_client = true;
  Result<json> set_answer = json{{"ok", true}};
  // Given for any method other than "config.set", which here means "sessions.patch".
  Result<json> patch_answer = json{{"ok", true}};
  // Filled before the answer is picked, so a refused call is recorded as well.
  std::vector<std::pair<std::string, json>> sent;
  int snapshot_calls = 0;
};

// Takes the shared_ptr by value so that the coroutine frame keeps the fake alive. There is no
// co_await in the body, so the lock is never held across a suspension.
AsyncResult<OpenClawConfigSnapshot> next_snapshot(std::shared_ptr<FakeGateway> g) {
  std::lock_guard lk(g->m);
  // Counted before the empty check, so a load that times out counts too.
  ++g->snapshot_calls;
  if (g->snapshots.empty()) co_return fail("OpenClaw connection timeout");
  // Copied out first, because pop_front destroys the element that front() refers to.
  auto s = g->snapshots.front();
  g->snapshots.pop_front();
  co_return s;
}

AsyncResult<json> answer(std::shared_ptr<FakeGateway> g, std::string method, json params) {
  std::lock_guard lk(g->m);
  g->sent.emplace_back(method, params);
  co_return method == "config.set" ? g->set_answer : g->patch_answer;
}

// The lambdas share ownership of the fake and read it only when called, so a test may still change
// its fields after building the gateway.
SecurityGateway gateway_of(const std::shared_ptr<FakeGateway>& g) {
  return {[g] { return next_snapshot(g); },
          [g]() -> std::optional<SecurityClient> {
            if (!g->has_client) return std::nullopt;
            return SecurityClient{[g](std::string method, json params) { return answer(g, method, params); },
                                  [g](std::optional<std::string> security, std::optional<std::string> ask) {
                                    // The session call goes through the same record as config.set,
                                    // which lets a test compare the order of both. An option
                                    // without a value is recorded as an empty string.
                                    return answer(g, "sessions.patch",
                                                  {{"execSecurity", security.value_or("")}, {"execAsk", ask.value_or("")}});
                                  }};
          }};
}

// A hash of nullopt and an empty hash are different inputs: the save refuses the first, but the
// "no client" row below gets past the hash check with the second.
OpenClawConfigSnapshot snapshot(std::optional<std::string> hash, std::optional<json> config,
                                std::optional<std::string> path = "/cfg/.openclaw.json") {
  return {std::move(hash), std::move(path), std::move(config)};
}

// Input that needs normalizing: the save turns host Node into Gateway, and the bins {" jq", "",
// "jq"} into {"jq"} by trimming, dropping the blank entry and removing the duplicate.
SecuritySettings asked() {
  SecuritySettings s;
  s.exec.host = ExecHost::Node;
  s.exec.safe_bins = {" jq", "", "jq"};
  s.exec.security = ExecSecurity::Deny;
  s.exec.ask = ExecAsk::Always;
  return s;
}

TEST(SaveSecuritySettings, WritesAllThreePlacesAndAnswersFromAFreshSnapshot) {
  Runtime rt(2, 1);
  test::TempHome home;
  auto g = std::make_shared<FakeGateway>();
  const json config = json::parse(R"({"gateway":{"auth":{"token":"t"}},"tools":{"exec":{"timeoutSec":5}}})");
  json edited = config;
  // Builds the expected configuration with the same mapping the service uses. The token and
  // timeoutSec members are there to show that settings unrelated to the request reach the written
  // text as the mapping leaves them.
  apply_openclaw_security_settings(edited, normalize_security_settings(asked()));
  g->snapshots = {snapshot("h1", config), snapshot("h2", edited)};

  auto r = run_on(rt, save_security_settings_with(gateway_of(g), asked()));
  ASSERT_TRUE(r) << r.error();

  ASSERT_EQ(g->sent.size(), 2u);
  EXPECT_EQ(g->sent[0].first, "config.set");
  // The write names the hash of the snapshot it was derived from, so the gateway can refuse it if
  // the configuration has changed since.
  EXPECT_EQ(g->sent[0].second["baseHash"], "h1");
  const std::string raw = g->sent[0].second["raw"];
  EXPECT_EQ(raw, to_pretty_text(*parse_json(raw)));  // sorted, two spaces, no final LF
  EXPECT_EQ(*parse_json(raw), edited);
  EXPECT_EQ((*parse_json(raw))["tools"]["exec"]["host"], "gateway");
  EXPECT_EQ((*parse_json(raw))["tools"]["exec"]["safeBins"], json::array({"jq"}));
  // Comparing by index also fixes the order: the session policy is patched after the configuration
  // is written.
  EXPECT_EQ(g->sent[1], (std::pair<std::string, json>{"sessions.patch", {{"execSecurity", "deny"}, {"execAsk", "always"}}}));

  auto file = parse_json(read_file(exec_approvals_path()).value_or(""));
  ASSERT_TRUE(file);
  // asked() sets only ask and security of these four; askFallback and autoAllowSkills come from
  // the defaults of SecuritySettings.
  EXPECT_EQ((*file)["defaults"], json::parse(R"({"ask":"always","askFallback":"allowlist","autoAllowSkills":true,"security":"deny"})"));

  // One load gives the base for the edit, the second gives the answer, hence "h2" and not "h1"
  // below.
  EXPECT_EQ(g->snapshot_calls, 2);
  EXPECT_EQ(r->openclaw_config_hash, std::optional<std::string>("h2"));
  EXPECT_TRUE(r->openclaw_connected);
  EXPECT_TRUE(r->warnings.empty());
  EXPECT_EQ(r->settings.exec.host, ExecHost::Gateway);
  EXPECT_EQ(r->settings.exec.safe_bins, std::vector<std::string>{"jq"});
  EXPECT_EQ(r->settings.exec.security, ExecSecurity::Deny);
}

TEST(SaveSecuritySettings, EachFailingStepAndWhatItLeaves) {
  // One failure per row, in the order the save reaches the steps. A bare json() is a successful
  // answer holding null. The sent list shows how far the save got: nothing before the write,
  // config.set alone when that is refused, both calls when a later step fails. No call follows to
  // undo a configuration that was already written.
  struct Case {
    const char* name;
    std::deque<Result<OpenClawConfigSnapshot>> snapshots;
    bool has_client;
    Result<json> set_answer;
    Result<json> patch_answer;
    bool approvals_folder;
    std::string error;  // "$FILE": the exec-approvals path
    std::vector<std::string> sent;
  } cases[] = {
      {"no gateway", {}, true, json(), json(), false, "OpenClaw connection timeout", {}},
      {"no config", {snapshot("h", std::nullopt)}, true, json(), json(), false,
       "OpenClaw config missing; reload and retry", {}},
      {"no hash", {snapshot(std::nullopt, json::object())}, true, json(), json(), false,
       "OpenClaw config hash missing; reload and retry", {}},
      {"no client", {snapshot("", json::object())}, false, json(), json(), false, "OpenClaw WebSocket not initialized", {}},
      {"stale hash", {snapshot("h", json::object())}, true, fail("config changed since last load; reload and retry"), json(),
       false, "failed to save openclaw config: config changed since last load; reload and retry", {"config.set"}},
      {"patch fails", {snapshot("h", json::object())}, true, json(), fail("sessions.patch failed (stand-in switch)"), false,
       "OpenClaw config 已保存，但默认聊天会话策略刷新失败: sessions.patch failed (stand-in switch)",
       {"config.set", "sessions.patch"}},
      {"file unreadable", {snapshot("h", json::object())}, true, json(), json(), true,
       "failed to read $FILE: Is a directory", {"config.set", "sessions.patch"}},
  };
  Runtime rt(2, 1);
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempHome home;
    // A directory at the file's path makes reading it fail, even for a user who may read
    // everything.
    if (c.approvals_folder) fs::create_directories(exec_approvals_path());
    auto g = std::make_shared<FakeGateway>();
    g->snapshots = c.snapshots;
    g->has_client = c.has_client;
    g->set_answer = c.set_answer;
    g->patch_answer = c.patch_answer;
    auto r = run_on(rt, save_security_settings_with(gateway_of(g), asked()));
    ASSERT_FALSE(r);
    std::string want = c.error;
    // The path lies in this row's temporary home, so it can only be filled in at run time; 5 is
    // the length of "$FILE".
    if (auto at = want.find("$FILE"); at != std::string::npos) want.replace(at, 5, exec_approvals_path().string());
    EXPECT_EQ(r.error(), want);
    std::vector<std::string> sent;
    for (const auto& [method, params] : g->sent) sent.push_back(method);
    EXPECT_EQ(sent, c.sent);
    // Asks for a regular file instead of mere existence, because the last row has a directory at
    // that path.
    EXPECT_EQ(fs::is_regular_file(exec_approvals_path()), false);
    // The closing reload happens only after a successful save, so each failing row loads once.
    EXPECT_EQ(g->snapshot_calls, 1);
  }
}

// By the time of the second load everything is written, so its failure must not turn the save into
// an error; it is reported as a warning beside the settings.
TEST(SaveSecuritySettings, ASecondSnapshotThatFailsBecomesTheWarning) {
  Runtime rt(2, 1);
  test::TempHome home;
  auto g = std::make_shared<FakeGateway>();
  g->snapshots = {snapshot("h1", json::object()), fail("config.get failed (stand-in switch, call 2)")};
  auto r = run_on(rt, save_security_settings_with(gateway_of(g), asked()));
  ASSERT_TRUE(r) << r.error();
  // Describes the second load, although the first one did reach the gateway.
  EXPECT_FALSE(r->openclaw_connected);
  EXPECT_FALSE(r->openclaw_config_hash);
  EXPECT_EQ(r->warnings, std::vector<std::string>{"OpenClaw config 暂不可用：config.get failed (stand-in switch, call 2)"});
  // Without a configuration the file's words are the effective ones.
  EXPECT_EQ(r->settings.exec.security, ExecSecurity::Deny);
  EXPECT_EQ(r->settings.exec.ask, ExecAsk::Always);
}

TEST(GetSecuritySettings, ResponseFormsByWhatTheGatewayAnswers) {
  Runtime rt(2, 1);
  test::TempHome home;
  const std::string file = exec_approvals_path().string();
  struct Case {
    const char* name;
    std::deque<Result<OpenClawConfigSnapshot>> snapshots;
    // Compared as compact text, which also pins the member order and the explicit nulls. In the
    // second row a snapshot without hash and configuration still counts as connected and gives no
    // warning.
    std::string expected;
  } cases[] = {
      {"no gateway", {},
       R"({"settings":{"sandbox":{"mode":"off","workspaceAccess":"rw"},"exec":{"host":"gateway","security":"allowlist",)"
       R"("ask":"on-miss","askFallback":"allowlist","autoAllowSkills":true,"safeBins":["jq","cut","uniq","head","tail","tr","wc"]},)"
       R"("elevated":{"enabled":true,"defaultLevel":"off","allowFromConfigured":false},"approvals":{"forwardToChat":true}},)"
       R"("openclawConnected":false,"openclawConfigPath":null,"openclawConfigHash":null,"execApprovalsPath":")" +
           file + R"(","warnings":["OpenClaw config 暂不可用：OpenClaw connection timeout"]})"},
      {"no hash, no config", {snapshot(std::nullopt, std::nullopt, "/p")},
       R"({"settings":{"sandbox":{"mode":"off","workspaceAccess":"rw"},"exec":{"host":"gateway","security":"allowlist",)"
       R"("ask":"on-miss","askFallback":"allowlist","autoAllowSkills":true,"safeBins":["jq","cut","uniq","head","tail","tr","wc"]},)"
       R"("elevated":{"enabled":true,"defaultLevel":"off","allowFromConfigured":false},"approvals":{"forwardToChat":true}},)"
       R"("openclawConnected":true,"openclawConfigPath":"/p","openclawConfigHash":null,"execApprovalsPath":")" +
           file + R"(","warnings":[]})"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto g = std::make_shared<FakeGateway>();
    g->snapshots = c.snapshots;
    auto r = run_on(rt, build_security_settings_response(gateway_of(g).load_snapshot));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(to_compact_text(to_json(*r)), c.expected);
  }

  // Loading leaves nothing at this path, so a directory can be put there now. An unreadable
  // approvals file is an error, whereas an unreachable gateway was only a warning.
  fs::create_directories(exec_approvals_path());
  auto g = std::make_shared<FakeGateway>();
  auto r = run_on(rt, build_security_settings_response(gateway_of(g).load_snapshot));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "failed to read " + file + ": Is a directory");
  // The file is read before the gateway is asked, so this failure costs no load.
  EXPECT_EQ(g->snapshot_calls, 0);
}

}  // namespace
}  // namespace brontal::security
