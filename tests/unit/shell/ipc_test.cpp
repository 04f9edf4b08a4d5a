/*
 * Follows a command from the page's text message to its answer. parse_page_message splits the text
 * into secret, command and arguments, and an IpcRouter then decides whether the call may run and
 * offers it to its command groups or to the invoke hook. A router from for_page is built with a
 * policy and a secret to check against, one from trusted with neither. The route helper sends a
 * single call and records the reply, so tests compare both the result and the number of answers.
 */
#include "shell/ipc.hpp"

#include <gtest/gtest.h>

#include "shell/app_config.hpp"
#include "support/log_capture.hpp"

namespace brontal::shell {
namespace {

// PageRouter and route share this value, so a call carries the right secret unless a test passes
// another.
const std::string kSecret = "0fabf4db4fc9e28984e52b5d08b5f9df";

// What the caller gets back. `count` tells a call that was never answered (0) from one that was
// refused, since `ok` is false in both.
struct Answer {
  bool ok = false;
  ordered_json value;
  int count = 0;
};

// A router as the window builds it, with one shell group that answers "plugin:window|minimize"
// and an unchecked group for "plugin:automation|echo".
struct PageRouter {
  IpcRouter router = IpcRouter::for_page(CommandPolicy(build_application_context(), "main"), kSecret);
  std::vector<core::Invocation> invoked;
  std::vector<std::string> shell_calls;

  // The groups and the hook capture `this`, so a PageRouter has to stay where it was built: a copy
  // would still record into the first object.
  PageRouter() {
    router.add_unchecked([](const std::string& name, const json& args, const core::Reply& reply) {
      // Returning false means the group does not know the name and has not replied; returning true
      // means it has taken the call.
      if (name != "plugin:automation|echo") return false;
      reply(true, args);
      return true;
    });
    router.add([this](const std::string& name, const json&, const core::Reply& reply) {
      if (name != "plugin:window|minimize") return false;
      shell_calls.push_back(name);
      reply(true, nullptr);
      return true;
    });
    router.set_invoke([this](core::Invocation&& call) {
      // Plays the part of a name the application does not have. Other calls are kept with their
      // reply unused, so a test chooses when to answer or drop them.
      if (call.name == "unknown_command") return false;
      invoked.push_back(std::move(call));
      return true;  // answered later, or never
    });
  }
};

Answer route(const IpcRouter& router, std::string name, json args, std::optional<std::string> uri,
             std::optional<std::string> secret = kSecret) {
  Answer a;
  IpcCall call;
  call.name = std::move(name);
  call.args = std::move(args);
  call.page_uri = std::move(uri);
  call.secret = std::move(secret);
  call.reply = core::respond_once([&a](bool ok, ordered_json v) {
    a.ok = ok;
    a.value = std::move(v);
    ++a.count;
  });
  router.handle(std::move(call));
  return a;
}

TEST(IpcRouter, PageCallsPassTheOriginAndCapabilityChecksBeforeAnyCommandRuns) {
  struct Case {
    const char* name;
    std::optional<std::string> uri;
    bool ok;
    ordered_json value;
  } cases[] = {
      {"plugin:window|minimize", "app://localhost/index.html", true, nullptr},
      {"plugin:window|minimize", "app://localhost", true, nullptr},
      {"plugin:window|minimize", "app://localhost.evil/", false, "command plugin:window|minimize not allowed from this origin"},
      {"get_device_serial", "about:blank", false, "command get_device_serial not allowed from this origin"},
      {"get_device_serial", std::nullopt, false, "command get_device_serial not allowed from this origin"},
      {"plugin:app|version", "app://localhost/", false, "app.version not allowed. Command not found"},
      // Granted but answered by no group of this router.
      {"plugin:window|close", "app://localhost/", false, "command plugin:window|close not found"},
      {"unknown_command", "app://localhost/", false, "command unknown_command not found"},
      // The automation group runs before the capability check would refuse it.
      {"plugin:automation|echo", "app://localhost/", true, ordered_json{{"x", 1}}},
  };
  test::LogCapture logs;
  PageRouter p;
  for (const auto& c : cases) {
    auto a = route(p.router, c.name, {{"x", 1}}, c.uri);
    EXPECT_EQ(a.count, 1) << c.name;
    EXPECT_EQ(a.ok, c.ok) << c.name << " from " << c.uri.value_or("(none)");
    EXPECT_EQ(a.value, c.value) << c.name << " from " << c.uri.value_or("(none)");
  }
  // Three rows call minimize and two come from the right origin, so two calls reach the group.
  // Nothing is in `invoked`, because both get_device_serial calls were refused first and the hook
  // turned unknown_command away.
  EXPECT_EQ(p.shell_calls.size(), 2u);
  EXPECT_TRUE(p.invoked.empty());
  EXPECT_TRUE(logs.contains("[Shell] refused command get_device_serial from about:blank"));
  EXPECT_TRUE(logs.contains("[Shell] refused command get_device_serial from (none)"));
}

// The message handler exists in every frame; the bridge, and its secret, only in the top one.
TEST(IpcRouter, APageCallWithoutTheBridgesSecretRunsNothing) {
  test::LogCapture logs;
  PageRouter p;
  // In turn: no secret, an empty one, the first eight characters, the full secret with one
  // character added, and the full secret with its first character changed. Only an exact match
  // counts, so sharing a beginning or an end is not enough.
  for (std::optional<std::string> secret :
       {std::optional<std::string>(), std::optional<std::string>(""), std::optional<std::string>("0f1e2d3c"),
        std::optional<std::string>(kSecret + "0"), std::optional<std::string>("1" + kSecret.substr(1))}) {
    // One name for each way a command can run: the invoke hook, a checked group and an unchecked
    // group. The echo being refused shows that the secret is tested before the unchecked groups,
    // although those come ahead of the capability check.
    for (const char* name : {"get_device_serial", "plugin:window|minimize", "plugin:automation|echo"}) {
      auto a = route(p.router, name, json::object(), "app://localhost/", secret);
      EXPECT_EQ(a.count, 1) << name;
      EXPECT_FALSE(a.ok) << name;
      EXPECT_EQ(a.value, std::string("command ") + name + " not allowed from this frame");
    }
  }
  EXPECT_TRUE(p.invoked.empty());
  EXPECT_TRUE(p.shell_calls.empty());
  EXPECT_TRUE(logs.contains("[Shell] refused command plugin:window|minimize from a frame without the bridge's secret"));
  // A router without a secret of its own lets no page call through.
  IpcRouter none = IpcRouter::for_page(CommandPolicy(build_application_context(), "main"), "");
  EXPECT_FALSE(route(none, "get_device_serial", json::object(), "app://localhost/", std::string()).ok);
}

TEST(IpcRouter, ApplicationCommandsReachTheInvokeHookWithTheAnswerOnceReply) {
  PageRouter p;
  auto a = route(p.router, "get_device_serial", json::array({1}), "app://localhost/");
  ASSERT_EQ(p.invoked.size(), 1u);
  EXPECT_EQ(p.invoked[0].name, "get_device_serial");
  EXPECT_EQ(p.invoked[0].window_label, "main");
  EXPECT_EQ(p.invoked[0].args, json::object());  // a page's non-object arguments read as none
  p.invoked[0].respond(true, "serial");
  p.invoked[0].respond(false, "twice");
  EXPECT_EQ(a.count, 1);
  EXPECT_EQ(a.value, "serial");

  // A body that drops its call unanswered still answers the page.
  auto dropped = route(p.router, "get_device_serial", json::object(), "app://localhost/");
  // Clearing the vector destroys the stored call together with its unused reply, and that is what
  // brings about the answer checked below.
  p.invoked.clear();
  EXPECT_EQ(dropped.count, 1);
  EXPECT_FALSE(dropped.ok);
  EXPECT_EQ(dropped.value, "command ended without an answer");
}

TEST(IpcRouter, ATrustedDriverSkipsOriginAndCapabilityAndKeepsItsArguments) {
  IpcRouter router = IpcRouter::trusted();
  std::vector<json> args_seen;
  router.add([](const std::string& name, const json&, const core::Reply& reply) {
    if (!name.starts_with("plugin:updater|")) return false;
    reply(false, "updater");
    return true;
  });
  router.set_invoke([&](core::Invocation&& call) {
    args_seen.push_back(call.args);
    call.respond(true, nullptr);
    return true;
  });
  EXPECT_EQ(route(router, "plugin:updater|check", json::object(), std::nullopt).value, "updater");
  EXPECT_EQ(route(router, "plugin:window|close", json::object(), std::nullopt).value,
            "command plugin:window|close not found");
  EXPECT_TRUE(route(router, "get_device_serial", json::array({1}), std::nullopt).ok);
  // A single entry shows that the two "plugin:" calls never reached the hook, although this hook
  // accepts any name. The array arrives as [1], where a page router hands on an empty object.
  EXPECT_EQ(args_seen, std::vector<json>{json::array({1})});

  IpcRouter bare = IpcRouter::trusted();  // no invoke hook yet
  // Without a hook the call still gets an answer, the same one as for an unknown command.
  EXPECT_EQ(route(bare, "get_device_serial", json::object(), std::nullopt).value, "command get_device_serial not found");
}

TEST(PageMessage, TheBridgesJsonTextOrAnError) {
  // Puts `levels` nested arrays inside the message object: deep(200) makes 201 levels and stays
  // within the limit of 256, while deep(30000) is far past it and has to come back as an ordinary
  // error.
  auto deep = [](int levels) {
    return R"({"secret":"s","cmd":"c","args":)" + std::string(levels, '[') + std::string(levels, ']') + "}";
  };
  struct Case {
    std::string text;
    const char* error;  // nullptr: read
  } cases[] = {
      {R"({"secret":"s","cmd":"c","args":{"a":1}})", nullptr},
      {R"({"cmd":"c"})", nullptr},
      {deep(200), nullptr},
      {deep(30000), "nesting deeper than 256 levels"},
      {"", "malformed command message"},
      {"[1]", "malformed command message: no command name"},
      {R"({"secret":"s","cmd":5})", "malformed command message: no command name"},
      {R"({"cmd":"c",)", "malformed command message"},
  };
  for (const auto& c : cases) {
    auto m = parse_page_message(c.text);
    if (!c.error) {
      EXPECT_TRUE(m) << c.text.substr(0, 60) << ": " << m.error();
      continue;
    }
    ASSERT_FALSE(m) << c.text.substr(0, 60);
    EXPECT_NE(m.error().find(c.error), std::string::npos) << m.error();
  }
  auto m = parse_page_message(R"({"secret":"s","cmd":"c","args":{"a":1}})");
  EXPECT_EQ(m->secret, "s");
  EXPECT_EQ(m->cmd, "c");
  EXPECT_EQ(m->args, (json{{"a", 1}}));
  // A secret that is not text reads as absent and the message still parses, which leaves the
  // refusal to the router. A command name of the wrong type is an error already here. Missing
  // arguments become an empty object.
  auto bare = parse_page_message(R"({"cmd":"c","secret":7})");
  EXPECT_FALSE(bare->secret);
  EXPECT_EQ(bare->args, json::object());
}

}  // namespace
}  // namespace brontal::shell
