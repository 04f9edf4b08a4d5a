#include <atomic>
#include <future>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "app/commands.hpp"
#include "app/lifecycle.hpp"
#include "core/dispatcher.hpp"
#include "openclaw/commands.hpp"
#include "openclaw_ws/commands.hpp"
#include "security/commands.hpp"
#include "security/security_settings.hpp"
#include "server/commands.hpp"
#include "weixin/commands.hpp"
#include "support/recording_backend.hpp"

namespace brontal::app {
namespace {

using core::AppHandle;
using core::CommandMode;
using core::CommandResult;
using core::Dispatcher;
using core::NoArgs;
using core::command_table;
using core::find_command;
using security::SaveSecuritySettingsArgs;

TEST(CommandTable, FortyTwoUniqueNamesTenOfThemSynchronous) {
  const auto& table = command_table();
  EXPECT_EQ(table.size(), 42u);
  std::set<std::string_view> names;
  std::set<std::string_view> sync;
  for (const auto& spec : table) {
    names.insert(spec.name);
    if (spec.mode == CommandMode::Sync) sync.insert(spec.name);
  }
  // A set drops duplicates, so 42 names here together with 42 table entries means that no name
  // occurs twice.
  EXPECT_EQ(names.size(), 42u);
  EXPECT_EQ(sync, (std::set<std::string_view>{"get_connection_status", "get_device_serial", "get_feishu_config",
                                              "get_model_config", "get_openclaw_startup_status",
                                              "open_official_website", "set_official_model_provider",
                                              "set_official_model_provider_models", "stop_openclaw",
                                              "upsert_custom_model_config"}));
  // These differ from a real name by one capital, one extra letter and one missing letter, so a
  // lookup that ignored case or accepted a prefix would fail here.
  EXPECT_EQ(find_command("Get_device_serial"), nullptr);
  EXPECT_EQ(find_command("get_device_seriall"), nullptr);
  EXPECT_EQ(find_command("get_device_seria"), nullptr);
  ASSERT_NE(find_command("get_device_serial"), nullptr);
}

using server::InitClientArgs;

// The table entry is handed to the decoder along with the arguments. An unknown name becomes an
// error here, so the null pointer is never dereferenced.
template <class Args>
Result<Args> decode(std::string_view name, const json& args) {
  const auto* spec = find_command(name);
  if (!spec) return fail("no such command");
  return core::decode_args<Args>(*spec, args);
}

// Turns the result into plain text, so that instances for different argument types share one
// signature and fit the same function pointer in the case table. A decode that succeeds when it
// should fail shows up as "ok" in the mismatch.
template <class Args>
std::string decode_error(std::string_view name, const json& args) {
  auto r = decode<Args>(name, args);
  return r ? "ok" : r.error();
}

using DecodeError = std::string (*)(std::string_view, const json&);

TEST(CommandArgs, ArgumentErrorTexts) {
  using namespace openclaw;
  using namespace openclaw_ws;
  struct Case {
    const char* name;
    DecodeError decode_error;
    const char* args;
    std::string error;
  } cases[] = {
      {"abort_chat", decode_error<AbortChatArgs>, "{}",
       "invalid args `runId` for command `abort_chat`: command abort_chat missing required key runId"},
      {"abort_chat", decode_error<AbortChatArgs>, R"({"runId":null})", "invalid args `runId` for command `abort_chat`: invalid type: null, expected a string"},
      {"abort_chat", decode_error<AbortChatArgs>, R"({"runId":"r","sessionKey":5})",
       "invalid args `sessionKey` for command `abort_chat`: invalid type: integer `5`, expected a string"},
      {"get_chat_history", decode_error<ChatHistoryArgs>, "{}",
       "invalid args `limit` for command `get_chat_history`: command get_chat_history missing required key limit"},
      {"get_chat_history", decode_error<ChatHistoryArgs>, R"({"limit":-3})",
       "invalid args `limit` for command `get_chat_history`: invalid value: integer `-3`, expected u32"},
      {"start_openclaw", decode_error<StartOpenClawArgs>, R"({"callbackPort":70000})",
       "invalid args `callbackPort` for command `start_openclaw`: invalid value: integer `70000`, expected u16"},
      {"start_openclaw", decode_error<StartOpenClawArgs>, R"({"callbackPort":-1})",
       "invalid args `callbackPort` for command `start_openclaw`: invalid value: integer `-1`, expected u16"},
      {"start_openclaw", decode_error<StartOpenClawArgs>, R"({"callbackPort":"30889"})",
       "invalid args `callbackPort` for command `start_openclaw`: invalid type: string \"30889\", expected u16"},
      {"init_client", decode_error<InitClientArgs>, R"({"params":{"user_id":1,"device_id":2,"token":"t"}})",
       "invalid args `params` for command `init_client`: missing field `gateway_url`"},
      {"import_skill", decode_error<ImportSkillArgs>, R"({"sourcePath":"/x","scope":"user","overwrite":"yes"})",
       "invalid args `overwrite` for command `import_skill`: invalid type: string \"yes\", expected a boolean"},
      {"send_to_openclaw", decode_error<SendToOpenClawArgs>, R"({"message":"m","userId":"u","messageId":"i","attachments":{}})",
       "invalid args `attachments` for command `send_to_openclaw`: invalid type: map, expected a sequence"},
      {"save_security_settings", decode_error<SaveSecuritySettingsArgs>, R"({"settings":{}})",
       "invalid args `settings` for command `save_security_settings`: missing field `sandbox`"},
      {"save_weixin_config", decode_error<weixin::SaveWeixinArgs>, "{}",
       "invalid args `payload` for command `save_weixin_config`: command save_weixin_config missing required key payload"},
      {"set_official_model_provider_models", decode_error<OfficialModelsArgs>, R"({"models":{}})",
       "invalid args `models` for command `set_official_model_provider_models`: invalid type: map, expected a sequence"},
      {"upsert_custom_model_config", decode_error<CustomModelArgs>, R"({"id":"a","modelId":"m","modelName":"n","apiKey":"k"})",
       "invalid args `baseUrl` for command `upsert_custom_model_config`: command upsert_custom_model_config missing "
       "required key baseUrl"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.decode_error(c.name, json::parse(c.args)), c.error) << c.name << " " << c.args;
}

TEST(CommandArgs, OptionalNullAndPresentValues) {
  auto list = decode<openclaw_ws::ListSessionsArgs>("list_chat_sessions", json::parse(R"({"limit":null})"));
  ASSERT_TRUE(list);
  EXPECT_FALSE(list->limit);

  auto start = decode<openclaw::StartOpenClawArgs>("start_openclaw", json::parse(R"({"callbackPort":30889})"));
  ASSERT_TRUE(start);
  EXPECT_EQ(start->callback_port, 30889);

  auto send = decode<openclaw_ws::SendToOpenClawArgs>("send_to_openclaw",
                                                      json::parse(R"({"message":"m","userId":"u","messageId":"i","sessionKey":"s",
                                                  "attachments":[{"a":1},2]})"));
  ASSERT_TRUE(send) << send.error();
  EXPECT_EQ(send->session_key, "s");
  EXPECT_EQ(send->attachments->size(), 2u);

  auto save_args = decode<weixin::SaveWeixinArgs>("save_weixin_config", json::parse(R"({"payload":null})"));
  ASSERT_TRUE(save_args);
  EXPECT_TRUE(save_args->payload.is_null());

  auto models = decode<openclaw::OfficialModelsArgs>("set_official_model_provider_models",
                                                     json::parse(R"({"models":[{"model_id":"a","model_name":"A"}]})"));
  ASSERT_TRUE(models) << models.error();
  EXPECT_EQ(models->models.at(0).model_name, "A");

  auto init = decode<InitClientArgs>(
      "init_client", json::parse(R"({"params":{"user_id":1,"device_id":2,"token":"t","gateway_url":"ws://x"}})"));
  ASSERT_TRUE(init);
  EXPECT_EQ(init->params.gateway_url, "ws://x");

  auto settings = decode<SaveSecuritySettingsArgs>(
      "save_security_settings", json{{"settings", json::parse(to_compact_text(to_json(security::SecuritySettings{})))}});
  ASSERT_TRUE(settings) << settings.error();
  EXPECT_EQ(settings->settings, security::SecuritySettings{});
}

struct Answer {
  bool ok = false;
  json value;
};

// Gives each test its own run time, back end, handle and dispatcher, with no body registered. The
// run time is also made the current one for the duration of the test, so tests of this fixture
// cannot share a process in parallel.
class DispatcherFixture : public ::testing::Test {
 protected:
  DispatcherFixture() : handle(test::make_test_handle(backend)) { Runtime::set_current(&rt); }
  ~DispatcherFixture() override {
    // This body runs before the members are destroyed, so the run time is shut down while the
    // dispatcher, handle and back end still exist. The current pointer is cleared before the run
    // time it refers to is gone.
    rt.shutdown();
    Runtime::set_current(nullptr);
  }

  // Calls the command and waits for its answer.
  std::optional<Answer> call(std::string name, json args = json::object(),
                             std::shared_ptr<const RepeatedKeys> repeated = nullptr) {
    // Shared with the respond callback, because a task may answer after this function has given up
    // waiting; the promise must still exist then.
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    core::Invocation inv;
    inv.name = std::move(name);
    inv.args = std::move(args);
    inv.repeated_keys = std::move(repeated);
    inv.respond = [promise](bool ok, json v) { promise->set_value({ok, std::move(v)}); };
    // An empty optional means that the dispatcher did not take the call. A call that was taken but
    // went wrong comes back as an Answer with ok false, so tests can tell the two apart.
    if (!d.handle(std::move(inv), handle)) return std::nullopt;
    // The limit turns a body that never answers into a failed expectation instead of a test run
    // that hangs.
    if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return Answer{false, "timeout"};
    return future.get();
  }

  // The arguments as a back end reads a call's text: one parse that notes repeated keys.
  std::optional<Answer> call_text(std::string name, std::string_view args) {
    auto repeated = std::make_shared<RepeatedKeys>();
    auto parsed = parse_json_with_repeats(args, *repeated);
    if (!parsed) return Answer{false, parsed.error()};
    return call(std::move(name), std::move(*parsed), std::move(repeated));
  }

  // Members are built in this order and destroyed in reverse. The handle is made from the back end
  // and so must follow it.
  Runtime rt{2, 1};
  test::RecordingBackend backend;
  AppHandle handle;
  Dispatcher d;
};

TEST_F(DispatcherFixture, UnregisteredOrUnknownNamesAreNotHandled) {
  EXPECT_EQ(d.missing_bodies().size(), 42u);
  EXPECT_FALSE(call("get_device_serial"));
  ASSERT_TRUE(d.sync<NoArgs>("get_device_serial", [](const NoArgs&, const AppHandle&) -> CommandResult {
    return json("serial");
  }));
  EXPECT_FALSE(call("Get_device_serial"));
  EXPECT_FALSE(call("get_device_serial2"));
  EXPECT_EQ(call("get_device_serial")->value, "serial");
  // One successful registration takes the count from 42 to 41. The refused ones below are told by
  // their false result.
  EXPECT_EQ(d.missing_bodies().size(), 41u);
  // Wrong mode, unknown name or a second registration are refused.
  EXPECT_FALSE(d.task<NoArgs>("get_device_serial", [](NoArgs, AppHandle) -> Task<CommandResult> {
    co_return json();
  }));
  EXPECT_FALSE(d.sync<NoArgs>("nope", [](const NoArgs&, const AppHandle&) -> CommandResult { return json(); }));
  EXPECT_FALSE(d.sync<NoArgs>("get_device_serial", [](const NoArgs&, const AppHandle&) -> CommandResult {
    return json();
  }));
}

TEST_F(DispatcherFixture, SyncBodiesRunOnTheCallingThreadTasksOnTheRunTime) {
  auto caller = std::this_thread::get_id();
  std::atomic<bool> sync_on_caller{false};
  d.sync<NoArgs>("stop_openclaw", [&](const NoArgs&, const AppHandle&) -> CommandResult {
    // The thread is compared inside the body, since the answer alone would not show where it ran.
    sync_on_caller = std::this_thread::get_id() == caller;
    return json();
  });
  d.task<openclaw_ws::AbortChatArgs>("abort_chat", [](openclaw_ws::AbortChatArgs args, AppHandle) -> Task<CommandResult> {
    co_await sleep_for(std::chrono::milliseconds(1));
    if (args.run_id == "bad") co_return fail("no such run");
    co_return json(std::this_thread::get_id() != std::thread::id{} ? "ran" : "?");
  });
  auto s = call("stop_openclaw");
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->ok);
  // The body returned a default json, which is null, and that null is passed on as a successful
  // answer.
  EXPECT_TRUE(s->value.is_null());
  EXPECT_TRUE(sync_on_caller);

  auto ok = call("abort_chat", {{"runId", "r"}});
  EXPECT_TRUE(ok->ok);
  EXPECT_EQ(ok->value, "ran");
  auto err = call("abort_chat", {{"runId", "bad"}});
  EXPECT_FALSE(err->ok);
  EXPECT_EQ(err->value, json("no such run"));
  // Arguments that do not decode still count as a handled call: the answer has ok false and
  // carries the decoder's text as a json string, in the same form as an error returned by the
  // body.
  auto bad = call("abort_chat", json::object());
  EXPECT_FALSE(bad->ok);
  EXPECT_EQ(bad->value,
            json("invalid args `runId` for command `abort_chat`: command abort_chat missing required key runId"));
}

TEST_F(DispatcherFixture, TenConcurrentTaskCallsRunIndependently) {
  // Static, so the task lambda needs no captures, which would have to outlive its suspension. They
  // are reset below because statics keep their values if the test is repeated in one process.
  static std::atomic<int> running{0};
  static std::atomic<int> peak{0};
  running = 0;
  peak = 0;
  d.task<NoArgs>("list_openclaw_nodes", [](NoArgs, AppHandle) -> Task<CommandResult> {
    int now = ++running;
    int p = peak.load();
    // Raises peak to now unless it is already as high. A failed exchange reloads p with the
    // current peak, so the loop ends once another task has stored an equal or larger count.
    while (now > p && !peak.compare_exchange_weak(p, now)) {
    }
    // Each task stays counted while it waits, so that ten calls started together overlap. Were
    // they run one after another, peak would stop at 1.
    co_await sleep_for(std::chrono::milliseconds(500));
    --running;
    co_return json(true);
  });
  std::vector<std::future<Answer>> answers;
  // The calls are built by hand because call() waits for its answer, which would let just one run
  // at a time.
  for (int i = 0; i < 10; ++i) {
    auto promise = std::make_shared<std::promise<Answer>>();
    answers.push_back(promise->get_future());
    core::Invocation inv;
    inv.name = "list_openclaw_nodes";
    inv.respond = [promise](bool ok, json v) { promise->set_value({ok, v}); };
    ASSERT_TRUE(d.handle(std::move(inv), handle));
  }
  for (auto& a : answers) EXPECT_TRUE(a.get().ok);
  EXPECT_EQ(peak.load(), 10);
}

// A body that throws is a panic: the panic path runs before the call is let go (whose back end
// then answers it), for sync bodies and task bodies alike.
TEST_F(DispatcherFixture, AThrowingBodyPanicsBeforeItsCallIsDropped) {
  // Static, so that the hook can reach them without captures. The mutex is needed because the
  // panic and the drop of a task's call may be recorded on a thread other than the test's.
  static std::mutex m;
  static std::vector<std::string> seen;
  seen.clear();
  set_panic_hook([](const char* where, const char* what) {
    std::lock_guard lk(m);
    seen.push_back(std::string("panic ") + where + ": " + what);
  });
  d.sync<NoArgs>("stop_openclaw", [](const NoArgs&, const AppHandle&) -> CommandResult {
    throw std::runtime_error("sync boom");
  });
  d.task<openclaw_ws::AbortChatArgs>("abort_chat", [](openclaw_ws::AbortChatArgs, AppHandle) -> Task<CommandResult> {
    co_await sleep_for(std::chrono::milliseconds(1));
    throw std::runtime_error("task boom");
  });
  for (auto [name, args, panic] : {std::tuple{"stop_openclaw", json::object(), "panic stop_openclaw: sync boom"},
                                   std::tuple{"abort_chat", json{{"runId", "r"}}, "panic abort_chat: task boom"}}) {
    seen.clear();
    auto dropped = std::make_shared<std::promise<void>>();
    auto done = dropped->get_future();
    {
      core::Invocation inv;  // as a back end holds it: gone once the call is handed over
      inv.name = name;
      inv.args = args;
      // A shared_ptr built from nullptr with a deleter still runs that deleter when its last copy
      // goes. It serves here purely as a signal that the call was let go.
      std::shared_ptr<void> guard(nullptr, [dropped](void*) {
        {
          // The inner scope releases the mutex before the promise is set, so the test thread can
          // lock it as soon as it wakes.
          std::lock_guard lk(m);
          seen.push_back("dropped");
        }
        dropped->set_value();
      });
      inv.respond = [guard](bool, json) {};
      // From here on the respond callback holds the remaining copy, so "dropped" is recorded when
      // the dispatcher lets go of that callback and not earlier.
      guard.reset();
      ASSERT_TRUE(d.handle(std::move(inv), handle));
    }
    ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready) << name;
    std::lock_guard lk(m);
    // The whole list is compared, so a panic reported twice, or after the drop, fails as well.
    EXPECT_EQ(seen, (std::vector<std::string>{panic, "dropped"})) << name;
  }
  // The hook is process-wide and would otherwise go on recording in later tests.
  set_panic_hook(nullptr);
}

TEST_F(DispatcherFixture, RepeatedArgumentKeysAnswerTheCallUnrun) {
  int ran = 0;
  d.task<SaveSecuritySettingsArgs>("save_security_settings", [&](SaveSecuritySettingsArgs, AppHandle) -> Task<CommandResult> {
    ++ran;
    co_return json();
  });
  d.sync<openclaw::OfficialProviderArgs>("set_official_model_provider",
                                         [&](const openclaw::OfficialProviderArgs&, const AppHandle&) -> CommandResult {
                                           ++ran;
                                           return json();
                                         });
  std::string settings = to_compact_text(to_json(security::SecuritySettings{}));
  // The searched text is 8 characters long, so exec_at is the position just inside the opening
  // brace of exec. A second host can be put in there as its first member, followed by a comma.
  // This relies on the compact form, which has no spaces.
  auto exec_at = settings.find(R"("exec":{)") + 8;
  std::string repeated_host = settings.substr(0, exec_at) + R"("host":"node",)" + settings.substr(exec_at);
  std::string provider = R"({"apiKey":"k","baseUrl":"u"})";
  // A repeat counts at the top level and inside a decoded argument, where it is reported under the
  // outer name: `settings` with field `host`. A repeated key that the command does not declare,
  // such as note, does not stop the body. The provider case cuts off the closing brace to append a
  // second apiKey.
  struct Case {
    const char* name;
    std::string args;
    const char* error;  // nullptr: the body runs
  } cases[] = {
      {"save_security_settings", R"({"settings":)" + repeated_host + "}",
       "invalid args `settings` for command `save_security_settings`: duplicate field `host`"},
      {"save_security_settings", R"({"settings":)" + settings + R"(,"settings":)" + settings + "}",
       "invalid args `settings` for command `save_security_settings`: duplicate field `settings`"},
      {"save_security_settings", R"({"settings":)" + settings + R"(,"note":1,"note":2})", nullptr},
      {"set_official_model_provider", provider.substr(0, provider.size() - 1) + R"(,"apiKey":"k2"})",
       "invalid args `apiKey` for command `set_official_model_provider`: duplicate field `apiKey`"},
      {"set_official_model_provider", provider, nullptr},
  };
  for (const auto& c : cases) {
    // Both bodies share the counter, so each case compares with the value before its own call:
    // unchanged for a refused call, one more for a call that runs.
    int before = ran;
    auto a = call_text(c.name, c.args);
    ASSERT_TRUE(a) << c.args;
    if (c.error) {
      EXPECT_FALSE(a->ok) << c.args;
      EXPECT_EQ(a->value, json(c.error)) << c.args;
      EXPECT_EQ(ran, before) << c.args;
    } else {
      EXPECT_TRUE(a->ok) << c.args << ": " << a->value;
      EXPECT_EQ(ran, before + 1) << c.args;
    }
  }
}

TEST_F(DispatcherFixture, AppCommandsThroughTheTable) {
  // The fixture's handle starts without states, so these are registered before the status commands
  // are called.
  register_shared_states(handle.states());
  register_all_command_bodies(d);
  EXPECT_EQ(call("get_openclaw_startup_status")->value, "NotStarted");
  EXPECT_EQ(call("get_connection_status")->value,
            (json{{"status", "disconnected"}, {"message", "Client not initialized"}}));
}

}  // namespace
}  // namespace brontal::app
