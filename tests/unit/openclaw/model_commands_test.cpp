/*
 * Drives the command that changes the selected model and the one that patches the main session,
 * with fakes in place of the config writer and the gateway connection. The fakes share a Calls
 * record: they note their arguments in it and return the results preset there. A refused or failed
 * write leaves the process-wide selection alone, while a failed sync comes after the selection has
 * changed. Since that selection outlives a single run, the SetModelConfig tests apply kBefore
 * again ahead of each command.
 */
#include <gtest/gtest.h>

#include <future>
#include <mutex>

#include "openclaw/commands.hpp"
#include "support/log_capture.hpp"
#include "support/run_task.hpp"

namespace brontal::openclaw {
namespace {

using test::run_on;

// The mutex covers the three vectors while a fake runs. Tests preset the results before the run
// and read the vectors without the lock once run_on has returned.
struct Calls {
  std::mutex m;
  std::vector<UserModelConfig> written;
  std::vector<std::string> synced;
  std::vector<json> requests;
  // Both results start out as success, so a test sets just the step it wants to fail.
  Result<void> write_result{};
  Result<void> sync_result{};
  bool connected = true;
  Result<json> request_result{json::object()};
};

// The parameters are taken by value because a coroutine may resume after the caller's arguments
// are gone; the copies live in its frame. There is no co_await under the lock, so it is not held
// across a suspension inside the body.
AsyncResult<void> fake_write(std::shared_ptr<Calls> c, UserModelConfig cfg) {
  std::lock_guard lk(c->m);
  c->written.push_back(cfg);
  co_return c->write_result;
}
AsyncResult<void> fake_sync(std::shared_ptr<Calls> c, std::string p, std::string m) {
  std::lock_guard lk(c->m);
  c->synced.push_back(p + "|" + m);
  co_return c->sync_result;
}
Task<bool> fake_connected(std::shared_ptr<Calls> c) { co_return c->connected; }
AsyncResult<json> fake_request(std::shared_ptr<Calls> c, std::string method, json params) {
  std::lock_guard lk(c->m);
  c->requests.push_back({{"method", method}, {"params", params}});
  co_return c->request_result;
}

// The lambdas are ordinary functions that return a fake's coroutine. If they were coroutines
// themselves, they would reach the captured c through the lambda object, which might no longer
// exist on resumption. Their own copy of c keeps the record alive.
Result<void> set_config(Runtime& rt, const std::shared_ptr<Calls>& c, ModelConfigArgs args) {
  return run_on(rt, set_model_config_with(
                        std::move(args), [c](UserModelConfig cfg) { return fake_write(c, std::move(cfg)); },
                        [c](std::string p, std::string m) { return fake_sync(c, std::move(p), std::move(m)); }));
}

// Five separate reads, so the result is one coherent selection just as long as nothing changes the
// values meanwhile.
UserModelConfig current() {
  return {get_model_provider_key(), get_model_id(), get_model_name(), get_api_key(), get_base_url()};
}

// The "sk-" prefix matters: the log check in the next test searches for it to catch a printed key.
const UserModelConfig kBefore{"kv", "old-model", "Old Model", "sk-old-secret", "https://old.example/v1"};

TEST(SetModelConfig, FillsGapsFromTheCurrentSelection) {
  Runtime rt(2, 1);
  // An absent or blank provider keeps the current one, while an absent or blank name becomes the
  // new model id: " m-2 " alone gives kv, m-2, m-2 and not "Old Model". For the key and address,
  // absent keeps the old value but an empty string is a real value that clears it. The two flags
  // tell whether the argument was given.
  struct Case {
    std::string name;
    ModelConfigArgs args;
    UserModelConfig expected;
    bool api_key_line, base_url_line;
  } cases[] = {
      {"only the model", {std::nullopt, " m-2 ", std::nullopt, std::nullopt, std::nullopt},
       {"kv", "m-2", "m-2", "sk-old-secret", "https://old.example/v1"}, false, false},
      {"blank provider and name", {std::string("  "), "m-2", std::string(" "), std::nullopt, std::nullopt},
       {"kv", "m-2", "m-2", "sk-old-secret", "https://old.example/v1"}, false, false},
      {"everything, trimmed",
       {std::string(" deepx "), " vendor/m-1 ", std::string(" M 1 "), std::string(" sk-new "), std::string(" https://x/v1 ")},
       {"deepx", "vendor/m-1", "M 1", "sk-new", "https://x/v1"}, true, true},
      {"empty key clears it", {std::nullopt, "m-2", std::nullopt, std::string(""), std::string("")},
       {"kv", "m-2", "m-2", "", ""}, true, true},
      {"same values", {std::string("kv"), "old-model", std::string("Old Model"), std::nullopt, std::nullopt}, kBefore,
       false, false},
  };
  for (auto& c : cases) {
    // Each successful case changes the selection, and without this reset the next one would fill
    // its gaps from the wrong values.
    apply_model_settings(kBefore);
    auto calls = std::make_shared<Calls>();
    test::LogCapture logs;
    auto r = set_config(rt, calls, c.args);
    ASSERT_TRUE(r) << c.name << ": " << r.error();
    ASSERT_EQ(calls->written.size(), 1u) << c.name;
    EXPECT_EQ(calls->written[0], c.expected) << c.name;
    EXPECT_EQ(current(), c.expected) << c.name;
    EXPECT_EQ(calls->synced, std::vector<std::string>{c.expected.provider_key + "|" + c.expected.model_id});
    auto messages = logs.messages();
    // The provider, id and name lines must follow this message directly and in that order, so they
    // are checked by offset from it.
    int at = logs.index_of("[ModelConfig] OpenClaw config synced with new model_id");
    ASSERT_GE(at, 0) << c.name;
    EXPECT_EQ(messages[at + 1], "[ModelConfig] provider_key set to: " + c.expected.provider_key);
    EXPECT_EQ(messages[at + 2], "[ModelConfig] model_id set to: " + c.expected.model_id);
    EXPECT_EQ(messages[at + 3], "[ModelConfig] model_name set to: " + c.expected.model_name);
    EXPECT_EQ(logs.contains("[ModelConfig] api_key updated"), c.api_key_line) << c.name;
    EXPECT_EQ(logs.contains("[ModelConfig] base_url updated"), c.base_url_line) << c.name;
    for (auto& m : messages) EXPECT_EQ(m.find("sk-"), std::string::npos) << m;
  }
}

TEST(SetModelConfig, FailuresAndWhatTheyLeave) {
  Runtime rt(2, 1);
  {
    apply_model_settings(kBefore);
    auto calls = std::make_shared<Calls>();
    // Spaces and a tab trim to nothing, and the command refuses before it reaches the writer.
    auto r = set_config(rt, calls, {std::nullopt, " \t ", std::nullopt, std::nullopt, std::nullopt});
    EXPECT_EQ(r, Result<void>(fail("model_id is required")));
    EXPECT_TRUE(calls->written.empty());
    EXPECT_EQ(current(), kBefore);
  }
  {
    apply_model_settings(kBefore);
    auto calls = std::make_shared<Calls>();
    // A write error is returned and logged behind a "Failed to sync OpenClaw config: " prefix, and
    // the session sync is not attempted. The sync error in the next block is returned as it came.
    calls->write_result = fail("Permission denied");
    test::LogCapture logs;
    auto r = set_config(rt, calls, {std::nullopt, "m-2", std::nullopt, std::nullopt, std::nullopt});
    EXPECT_EQ(r, Result<void>(fail("Failed to sync OpenClaw config: Permission denied")));
    EXPECT_TRUE(logs.contains("[ModelConfig] Failed to sync OpenClaw config: Permission denied"));
    EXPECT_EQ(current(), kBefore);
    EXPECT_TRUE(calls->synced.empty());
  }
  {
    apply_model_settings(kBefore);
    auto calls = std::make_shared<Calls>();
    calls->sync_result = fail("Request timeout");
    auto r = set_config(rt, calls, {std::nullopt, "m-2", std::nullopt, std::nullopt, std::nullopt});
    EXPECT_EQ(r, Result<void>(fail("Request timeout")));
    EXPECT_EQ(get_model_id(), "m-2");  // the file and the values already changed
  }
}

TEST(MainSessionSync, PatchesOnlyAConnectedClient) {
  Runtime rt(2, 1);
  auto client_for = [](const std::shared_ptr<Calls>& c) {
    return MainSessionClient{[c] { return fake_connected(c); },
                             [c](std::string m, json p) { return fake_request(c, std::move(m), std::move(p)); }};
  };
  // Skipping is a success: blank names, a missing client and a closed connection return an empty
  // result and send nothing, which is why sends is kept apart from expected. An empty log means
  // that no message at all may appear, as for the failed patch, whose error goes to the caller
  // unlogged.
  struct Case {
    std::string name;
    bool has_client, connected;
    std::string provider, model;
    Result<json> answer;
    Result<void> expected;
    std::string log;
    bool sends;
  } cases[] = {
      {"blank model", true, true, "kv", "  ", json::object(), {}, "", false},
      {"blank provider", true, true, " ", "m", json::object(), {}, "", false},
      {"no client", false, true, "kv", "m", json::object(), {}, "[ModelConfig] Skip session sync: OpenClaw WebSocket not initialized", false},
      {"not connected", true, false, "kv", "m", json::object(), {}, "[ModelConfig] Skip session sync: OpenClaw WebSocket not connected", false},
      {"patched", true, true, " kv ", " vendor/m-1 ", json::object(), {}, "[ModelConfig] Main session synced to model via gateway: kv/vendor/m-1", true},
      {"patch fails", true, true, "kv", "vendor/m-1", fail("Request timeout"), fail("Request timeout"), "", true},
  };
  for (auto& c : cases) {
    auto calls = std::make_shared<Calls>();
    calls->connected = c.connected;
    calls->request_result = c.answer;
    test::LogCapture logs;
    std::optional<MainSessionClient> client;
    // Without this assignment the optional stays empty, which is how the missing client is
    // presented; its connected flag is then of no account.
    if (c.has_client) client = client_for(calls);
    auto r = run_on(rt, sync_main_session_model_via(client, c.provider, c.model));
    EXPECT_EQ(r, c.expected) << c.name;
    if (!c.log.empty()) {
      EXPECT_TRUE(logs.contains(c.log)) << c.name;
    } else {
      EXPECT_TRUE(logs.messages().empty()) << c.name;
    }
    ASSERT_EQ(calls->requests.size(), c.sends ? 1u : 0u) << c.name;
    if (c.sends) {
      // One literal serves both sending cases: " kv " and " vendor/m-1 " are trimmed and joined to
      // kv/vendor/m-1, and the slash inside the model id is kept.
      EXPECT_EQ(calls->requests[0],
                json::parse(R"({"method":"sessions.patch","params":{"key":"agent:main:main","model":"kv/vendor/m-1"}})"));
    }
  }
}

}  // namespace
}  // namespace brontal::openclaw
