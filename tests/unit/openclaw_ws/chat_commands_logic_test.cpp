/*
 * Covers the logic behind the chat commands: parameter building, approval routing, the choice of
 * an exec target, and listing and toggling skills. No socket is involved: the functions take a
 * GatewayCall, and requester supplies one that records what is sent to a FakeGateway and answers
 * from its script. snapshot_loader stands in for the config request in the same way and counts its
 * calls. Tests run the task to its end with run_on, then compare the recorded requests, the result
 * and at times the log.
 */
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <mutex>
#include <regex>

#include "common/fs.hpp"
#include "openclaw_ws/chat_commands_logic.hpp"
#include "security/exec_target.hpp"
#include "support/log_capture.hpp"
#include "support/run_task.hpp"
#include "support/temp_home.hpp"

namespace brontal::openclaw_ws {
namespace {

using test::run_on;

// A gateway double: records each request and answers from a script, in order.
struct FakeGateway {
  // Held while a request touches the two lists below. The tests read them without it, which is
  // fine only after run_on has returned.
  std::mutex m;
  std::vector<std::pair<std::string, json>> sent;
  // Used up from the front, one for each request. An empty list means the default answer.
  std::vector<Result<json>> answers;
};

// The parameters are taken by value because a coroutine keeps its own copies of those, while a
// reference could outlive what it names. The lock lasts for the whole body, which is possible
// because nothing in it awaits.
AsyncResult<json> fake_request(std::shared_ptr<FakeGateway> g, std::string method, json params) {
  std::lock_guard lk(g->m);
  g->sent.emplace_back(method, params);
  // Echoes the method name, so a test without a script can still tell which request its result
  // came from.
  if (g->answers.empty()) co_return json{{"ok", method}};
  auto a = g->answers.front();
  g->answers.erase(g->answers.begin());
  co_return a;
}

GatewayCall requester(const std::shared_ptr<FakeGateway>& g) {
  // The gateway is captured as a shared pointer and passed on as an argument, so the coroutine
  // does not depend on the lambda staying alive.
  return [g](std::string method, json params) { return fake_request(g, std::move(method), std::move(params)); };
}

// The counter is shared with the test, which uses it to tell whether the config was asked for at
// all.
AsyncResult<security::OpenClawConfigSnapshot> fake_snapshot(std::shared_ptr<int> calls,
                                                            Result<security::OpenClawConfigSnapshot> answer) {
  ++*calls;
  co_return answer;
}

security::ConfigSnapshotLoader snapshot_loader(const std::shared_ptr<int>& calls, Result<security::OpenClawConfigSnapshot> answer) {
  return [calls, answer]() { return fake_snapshot(calls, answer); };
}

// Shows which values are cleaned and which go out as given. Run ids, skill keys and approval ids
// keep their blanks. A session label is trimmed, and a blank one is left out altogether. A limit
// of 0 is sent as 0, and only a missing one becomes 50. Blank exec fields turn into null.
TEST(ChatParams, MethodParamsAsTheGatewayExpects) {
  struct Case {
    json got;
    const char* expected;
  } cases[] = {
      {chat_abort_params("agent:main:main", " r1 "), R"({"runId":" r1 ","sessionKey":"agent:main:main"})"},
      {chat_history_params("k", 0), R"({"limit":0,"sessionKey":"k"})"},
      {sessions_list_params(std::nullopt),
       R"({"includeDerivedTitles":true,"includeGlobal":false,"includeLastMessage":true,"includeUnknown":false,"limit":50})"},
      {sessions_list_params(0),
       R"({"includeDerivedTitles":true,"includeGlobal":false,"includeLastMessage":true,"includeUnknown":false,"limit":0})"},
      {sessions_create_params("k", std::nullopt), R"({"key":"k"})"},
      {sessions_create_params("k", std::string(" \t ")), R"({"key":"k"})"},
      {sessions_create_params("k", std::string("  Trip plan ")), R"({"key":"k","label":"Trip plan"})"},
      {sessions_reset_params("k"), R"({"key":"k","reason":"reset"})"},
      {sessions_delete_params("k"), R"({"deleteTranscript":true,"key":"k"})"},
      {node_list_params(), "{}"},
      {skills_update_params(" s ", false), R"({"enabled":false,"skillKey":" s "})"},
      {approval_resolve_params(" id ", "allow-once"), R"({"decision":"allow-once","id":" id "})"},
      {security::exec_target_patch_params("k", {}), R"({"execAsk":null,"execHost":null,"execNode":null,"execSecurity":null,"key":"k"})"},
      {security::exec_target_patch_params("k", {" node ", "  ", std::nullopt, "always"}),
       R"({"execAsk":"always","execHost":"node","execNode":null,"execSecurity":null,"key":"k"})"},
  };
  // Compares parsed values, so the order of keys does not matter here.
  for (const auto& c : cases) EXPECT_EQ(c.got, json::parse(c.expected)) << c.expected;
}

TEST(ChatParams, NewSessionKeysShareThePrefix) {
  // The tail has the form of a random (version 4) UUID: the third group starts with 4 and the
  // fourth with 8, 9, a or b.
  std::regex form("agent:main:brontal-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  auto a = new_chat_session_key(), b = new_chat_session_key();
  EXPECT_TRUE(std::regex_match(a, form)) << a;
  EXPECT_TRUE(std::regex_match(b, form)) << b;
  EXPECT_NE(a, b);
}

TEST(Approval, NotFoundPhrasesAndRoutes) {
  struct Case {
    const char* text;
    bool not_found;
  } phrases[] = {
      {"Unknown Or Expired Approval ID: abc", true},
      {"gateway: approval expired or not found", true},
      {"APPROVAL EXPIRED OR NOT FOUND", true},
      {"Request timeout", false},
      {"approval not found", false},
  };
  // The two known phrases are found anywhere in the text and in any case. The shorter "approval
  // not found" does not count, so similar errors do not set off the second request.
  for (const auto& c : phrases) EXPECT_EQ(is_approval_not_found_error(c.text), c.not_found) << c.text;
  // The prefix is matched exactly, colon included. Even "plugin:" with nothing after it counts,
  // but "PLUGIN:abc" and a bare "plugin" take the route that tries exec first.
  EXPECT_EQ(approval_route("plugin:abc"), ApprovalRoute::PluginOnly);
  EXPECT_EQ(approval_route("plugin:"), ApprovalRoute::PluginOnly);
  EXPECT_EQ(approval_route("PLUGIN:abc"), ApprovalRoute::ExecThenPlugin);
  EXPECT_EQ(approval_route("plugin"), ApprovalRoute::ExecThenPlugin);
}

// For an ordinary id the exec method is asked first, and the plugin method only if that fails with
// a not-found phrase. A timeout is returned as it is, since the request may have been handled.
// When both fail, the second error is the one reported.
TEST(Approval, FallbackToPluginOnlyOnNotFound) {
  Runtime rt(2, 1);
  struct Case {
    std::string id;
    std::vector<Result<json>> answers;
    std::vector<std::string> methods;
    Result<json> expected;
  } cases[] = {
      {"plugin:7", {json{{"p", 1}}}, {"plugin.approval.resolve"}, json{{"p", 1}}},
      {"a1", {json{{"e", 1}}}, {"exec.approval.resolve"}, json{{"e", 1}}},
      {"a1", {fail("Request timeout")}, {"exec.approval.resolve"}, fail("Request timeout")},
      {"a1",
       {fail("UNKNOWN or expired approval id"), json{{"p", 2}}},
       {"exec.approval.resolve", "plugin.approval.resolve"},
       json{{"p", 2}}},
      {"a1",
       {fail("approval expired or not found"), fail("plugin said no")},
       {"exec.approval.resolve", "plugin.approval.resolve"},
       fail("plugin said no")},
  };
  for (auto& c : cases) {
    auto g = std::make_shared<FakeGateway>();
    // Copied from the case, because the gateway erases answers as it hands them out.
    g->answers = c.answers;
    auto got = run_on(rt, resolve_exec_approval_with(requester(g), c.id, "allow-once"));
    EXPECT_EQ(got, c.expected) << c.id;
    // Proves that no needless second request was made, and stops the test before the loop below
    // could read past the end of the list.
    ASSERT_EQ(g->sent.size(), c.methods.size()) << c.id;
    for (size_t i = 0; i < c.methods.size(); ++i) {
      EXPECT_EQ(g->sent[i].first, c.methods[i]);
      // Both methods receive the same id and decision. The "plugin:" prefix is not cut off.
      EXPECT_EQ(g->sent[i].second, json({{"id", c.id}, {"decision", "allow-once"}}));
    }
  }
}

// Choosing a node also sends the security and ask words that apply, taken from the approvals file
// and the gateway config. Choosing none clears all four fields.
TEST(ExecTarget, NodeBringsTheEffectivePolicy) {
  Runtime rt(2, 1);
  test::TempHome home;
  fs::create_directories(home.data_dir());
  // The file and the snapshot config below disagree on purpose: deny and always here, full and off
  // there. The patch further down must carry deny and always.
  ASSERT_TRUE(write_file_atomic(home.data_dir() / "exec-approvals.json",
                                R"({"version":1,"defaults":{"security":"deny","ask":"always"}})"));
  security::OpenClawConfigSnapshot snap;
  snap.config = json::parse(R"({"tools":{"exec":{"security":"full","ask":"off"}}})");

  // No node: four nulls, no "config.get".
  for (std::optional<std::string> none : {std::optional<std::string>{}, std::optional<std::string>(" \t")}) {
    auto g = std::make_shared<FakeGateway>();
    auto calls = std::make_shared<int>(0);
    auto r = run_on(rt, security::set_chat_exec_target_with(requester(g), "agent:main:main", none, snapshot_loader(calls, snap)));
    ASSERT_TRUE(r) << r.error();
    // Clearing the target needs no policy, so the config is not requested.
    EXPECT_EQ(*calls, 0);
    ASSERT_EQ(g->sent.size(), 1u);
    // Each field is sent as an explicit null. An absent and a blank node give the same patch.
    EXPECT_EQ(g->sent[0].second, json::parse(R"({"key":"agent:main:main","execHost":null,"execNode":null,"execSecurity":null,"execAsk":null})"));
  }

  auto g = std::make_shared<FakeGateway>();
  auto calls = std::make_shared<int>(0);
  auto r = run_on(rt, security::set_chat_exec_target_with(requester(g), "k", std::string("  mac-1 "), snapshot_loader(calls, snap)));
  ASSERT_TRUE(r) << r.error();
  // No answer was scripted, so this is the fake's echo. The reply to the patch request is handed
  // back unchanged.
  EXPECT_EQ(*r, json({{"ok", "sessions.patch"}}));
  EXPECT_EQ(*calls, 1);
  ASSERT_EQ(g->sent.size(), 1u);
  EXPECT_EQ(g->sent[0].first, "sessions.patch");
  EXPECT_EQ(g->sent[0].second,
            json::parse(R"({"key":"k","execHost":"node","execNode":"mac-1","execSecurity":"deny","execAsk":"always"})"));

  // A snapshot without config: both words from the document alone, merged with the defaults.
  ASSERT_TRUE(write_file_atomic(home.data_dir() / "exec-approvals.json", "{}"));
  // Calls the choosing step alone, without a gateway. Neither source names a policy, so the result
  // is the defaults, allowlist and on-miss.
  auto plain = run_on(rt, security::choose_exec_target(std::string("n"), snapshot_loader(calls, security::OpenClawConfigSnapshot{})));
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_EQ(plain->security, std::optional<std::string>("allowlist"));
  EXPECT_EQ(plain->ask, std::optional<std::string>("on-miss"));
}

// If the policy cannot be worked out, nothing may be patched, or the session would point at a node
// with no known policy.
TEST(ExecTarget, FailuresStopBeforeThePatch) {
  Runtime rt(2, 1);
  test::TempHome home;
  auto calls = std::make_shared<int>(0);
  {
    auto g = std::make_shared<FakeGateway>();
    auto r = run_on(rt, security::set_chat_exec_target_with(requester(g), "k", std::string("n"),
                                                  snapshot_loader(calls, fail("Request timeout"))));
    // The loader's error comes back word for word.
    EXPECT_EQ(r, Result<json>(fail("Request timeout")));
    EXPECT_TRUE(g->sent.empty());
  }
  {
    // An unreadable exec-approvals file ends it before "config.get".
    fs::create_directories(home.data_dir() / "exec-approvals.json");
    *calls = 0;
    auto g = std::make_shared<FakeGateway>();
    auto r = run_on(rt, security::set_chat_exec_target_with(requester(g), "k", std::string("n"),
                                                  snapshot_loader(calls, security::OpenClawConfigSnapshot{})));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "failed to read " + (home.data_dir() / "exec-approvals.json").string() + ": Is a directory");
    // The file is read first, so a broken one costs no config request.
    EXPECT_EQ(*calls, 0);
    EXPECT_TRUE(g->sent.empty());
  }
}

}  // namespace
}  // namespace brontal::openclaw_ws

namespace brontal::openclaw_ws {
namespace {

// The reply must fit the report's structure. A missing field or a null reply is an error, not an
// empty list.
TEST(Skills, ListReadsTheReportStrictly) {
  Runtime rt(2, 1);
  const char* entry =
      R"({"name":"n","description":"d","source":"s","bundled":true,"skillKey":"k","disabled":false,"eligible":true})";
  struct Case {
    Result<json> answer;
    bool ok;
    std::string error;
  } cases[] = {
      {json::parse(std::string(R"({"workspaceDir":"w","managedSkillsDir":"m","skills":[)") + entry + "]}"), true, ""},
      {json::parse(R"({"workspaceDir":"w","skills":[]})"), false, "missing field `managedSkillsDir`"},
      {json(nullptr), false, "invalid type: null, expected struct SkillStatusReport"},
      {fail("Request timeout"), false, "Request timeout"},
  };
  for (auto& c : cases) {
    // Created anew for each case, so that log lines from an earlier one cannot satisfy the checks.
    test::LogCapture logs;
    auto g = std::make_shared<FakeGateway>();
    g->answers = {c.answer};
    auto r = run_on(rt, get_skills_list_with(requester(g)));
    ASSERT_EQ(static_cast<bool>(r), c.ok) << c.error;
    ASSERT_EQ(g->sent.size(), 1u);
    EXPECT_EQ(g->sent[0].first, "skills.status");
    EXPECT_EQ(g->sent[0].second, json::object());
    EXPECT_TRUE(logs.contains("🔍 Requesting skills.status..."));
    if (c.ok) {
      EXPECT_EQ(r->skills.size(), 1u);
    } else {
      EXPECT_EQ(r.error(), c.error);
      // In a failing case an answer with a value means the gateway replied but the reader refused
      // it. Only then may the two log lines appear. After a failed request neither does.
      const bool parse_failure = c.answer.has_value();
      EXPECT_EQ(logs.contains("✅ Got skills response"), parse_failure);
      EXPECT_EQ(logs.contains("❌ Failed to parse skills: " + c.error), parse_failure);
    }
  }
}

// The pause follows a successful update only, and a failure returns at once.
TEST(Skills, TogglePausesOnlyAfterSuccess) {
  Runtime rt(2, 1);
  using namespace std::chrono_literals;
  {
    test::LogCapture logs;
    auto g = std::make_shared<FakeGateway>();
    auto t0 = std::chrono::steady_clock::now();
    // The pause length is a parameter, which keeps the test short. The key's blanks must reach
    // both the request and the log.
    auto r = run_on(rt, toggle_skill_with(requester(g), " weather ", true, 200ms));
    EXPECT_TRUE(r);
    // Measured with the steady clock, which changes of the system time do not affect.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 200ms);
    ASSERT_EQ(g->sent.size(), 1u);
    EXPECT_EQ(g->sent[0].first, "skills.update");
    EXPECT_EQ(g->sent[0].second, json::parse(R"({"skillKey":" weather ","enabled":true})"));
    // Compared as text, so here the order of the keys counts: "enabled" comes before "skillKey".
    EXPECT_TRUE(logs.contains(R"(🔧 Toggling skill:  weather  with params: {"enabled":true,"skillKey":" weather "})"));
  }
  {
    auto g = std::make_shared<FakeGateway>();
    g->answers = {fail("skill not found")};
    auto t0 = std::chrono::steady_clock::now();
    // The pause is set to 5 s and the limit below is 1 s. A toggle that waited after a failure
    // would overrun it clearly, while a slow machine has room to spare.
    auto r = run_on(rt, toggle_skill_with(requester(g), "x", false, 5s));
    EXPECT_EQ(r, Result<void>(fail("skill not found")));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
  }
}

}  // namespace
}  // namespace brontal::openclaw_ws
