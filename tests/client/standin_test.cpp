// The client against the staged gateway stand-in: a chat turn end to end, a connect whose
// signature the stand-in verified, pairing, and a stand-in that dies mid-run and comes back.
#include <gtest/gtest.h>

#include <regex>

#include <signal.h>
#include <sys/wait.h>

#include "common/fs.hpp"
#include "common/strings.hpp"
#include "openclaw_ws/client.hpp"
#include "openclaw_ws/ws_state.hpp"
#include "platform/process.hpp"
#include "support/log_capture.hpp"
#include "support/recording_backend.hpp"
#include "support/temp_home.hpp"
#include "support/gateway_standin.hpp"
#include "support/peer_process.hpp"
#include "client/slot.hpp"

namespace brontal::openclaw_ws {
namespace {

using namespace std::chrono_literals;
using test::eventually;
using test::run_on;

using test::staged_gateway;

int free_port() {
  test::PeerProcess probe(json::object());
  return probe.port();
}

using StandIn = test::GatewayStandIn;

std::string g_state_dir;
std::atomic<int> g_approvals{0};
// Approves through the stand-in's own approval module, as the gateway host's script does.
AsyncResult<std::string> standin_approver(std::string id) {
  ++g_approvals;
  platform::SpawnOptions o;
  o.program = "node";
  // The id and the module path travel as environment variables, so neither needs quoting inside
  // the script. Anything but an approved status ends with exit code 1, and the text on stderr then
  // becomes the error of the result.
  o.args = {"--input-type=module", "-e",
            "const { approveDevicePairing } = await import(process.env.MODULE);"
            "const r = await approveDevicePairing(process.env.ID, { callerScopes: ['operator.admin'] });"
            "if (!r || r.status !== 'approved') { console.error('not approved'); process.exit(1); }"
            "console.log(JSON.stringify(r));"};
  o.env_add = {{"MODULE", (staged_gateway() / "dist" / "plugin-sdk" / "device-bootstrap.js").string()},
               {"ID", id},
               {"OPENCLAW_STATE_DIR", g_state_dir}};
  // Named, not a temporary inside the co_await: g++ 12 destroys such temporaries twice.
  auto job = [o] { return platform::run_capture(o, std::chrono::milliseconds(10000)); };
  // Running node can take up to 10 s, so it goes to the blocking side of the runtime and does not
  // hold up the threads that drive the client.
  auto out = co_await run_blocking(std::move(job));
  if (!out) co_return fail(out.error());
  if (!out->success()) co_return fail(trim(out->err));
  co_return trim(out->out);
}

// A file that cannot be read gives an empty list. Lines that do not parse are skipped, which
// covers the empty piece after the last newline and a line that is still being written.
std::vector<json> read_record(const fs::path& file) {
  std::vector<json> out;
  auto text = read_file(file);
  if (!text) return out;
  for (auto& line : split(*text, '\n')) {
    auto v = json::parse(line, nullptr, false);
    if (!v.is_discarded()) out.push_back(v);
  }
  return out;
}

// Runs the client through OpenClawWsState with a recording backend, so the tests see what the
// app's front end would be sent. The slot is declared after the runtime and the backend because it
// uses both and must be destroyed first.
class StandInLink : public ::testing::Test {
 protected:
  test::TempHome home;
  test::LogCapture logs;
  Runtime rt{4, 2};
  test::RecordingBackend backend;
  std::optional<OpenClawWsState> slot;
  // Built from home, so it has to stay declared after it.
  fs::path record = home.path() / "record.jsonl";
  int port = 0;

  void SetUp() override {
    // A skip leaves the test body out, but TearDown still runs, with no slot and no current
    // runtime; both steps there have to cope with that.
    if (!path_exists(staged_gateway() / "openclaw.mjs")) GTEST_SKIP() << "the gateway stand-in is not staged";
    Runtime::set_current(&rt);
    fs::create_directories(home.data_dir());
    g_state_dir = home.data_dir().string();
    g_approvals = 0;
    port = free_port();
  }
  void TearDown() override {
    test::end_slot(slot);
    Runtime::set_current(nullptr);
  }
  std::unique_ptr<StandIn> start_standin(std::vector<std::pair<std::string, std::string>> env = {}) {
    env.push_back({"OPENCLAW_STANDIN_RECORD", record.string()});
    auto s = std::make_unique<StandIn>(port, home.data_dir(), env);
    // Ready when the port accepts connections.
    eventually([&] { return std::system(("node -e \"require('net').connect(" + std::to_string(port) +
                                         ",'127.0.0.1').on('connect',()=>process.exit(0)).on('error',()=>process.exit(1))\"")
                                            .c_str()) == 0; },
               5000ms);
    return s;
  }
  void connect_client(ClientOptions options = {}) {
    if (!options.approver) options.approver = &standin_approver;
    slot.emplace(ClientConfig{"ws://127.0.0.1:" + std::to_string(port), options});
    slot->set_app_handle(test::make_test_handle(backend));
    // Success here means that the client exists and was started, not that the handshake is done,
    // so the tests wait for the log line as well. The client's default timings apply, unlike in
    // the scripted peer tests.
    auto ok = run_on(rt, slot->ensure_initialized());
    ASSERT_TRUE(ok) << ok.error();
  }
  int count_logs(const std::string& m) {
    int n = 0;
    for (auto& x : logs.messages()) n += x == m;
    return n;
  }
};

TEST_F(StandInLink, ChatTurnStreamsEventsEndingInFinal) {
  auto standin = start_standin();
  connect_client();
  ASSERT_TRUE(eventually([&] { return logs.contains("✅ Gateway handshake completed"); }, 5000ms));
  auto client = slot->get_client();
  auto run = run_on(rt, client->send_chat("hello there", std::nullopt, std::nullopt));
  ASSERT_TRUE(run) << run.error();
  // The pattern is a random (version 4) UUID: the third group begins with 4 and the fourth with 8,
  // 9, a or b.
  EXPECT_TRUE(std::regex_match(*run, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));

  auto final_seen = [&] {
    for (auto& e : backend.events())
      if (e.name == "openclaw-chat-event" && e.payload["payload"].value("runId", "") == *run &&
          e.payload["payload"].value("state", "") == "final")
        return true;
    return false;
  };
  ASSERT_TRUE(eventually(final_seen, 5000ms));
  int gateway_events = 0, chat_events = 0;
  std::string last_state;
  for (auto& e : backend.events()) {
    // Events of other runs and those without an object payload are passed over. Each event of this
    // run should be emitted twice, once under the general name and once under the chat name, hence
    // the equal counts below.
    if (e.payload["payload"].is_object() && e.payload["payload"].value("runId", "") == *run) {
      if (e.name == "openclaw-gateway-event") ++gateway_events;
      if (e.name == "openclaw-chat-event") {
        ++chat_events;
        last_state = e.payload["payload"].value("state", "");
      }
    }
  }
  EXPECT_GE(gateway_events, 2);
  EXPECT_EQ(gateway_events, chat_events);
  EXPECT_EQ(last_state, "final");

  auto entries = read_record(record);
  bool verified_connect = false, chat_send = false;
  for (auto& e : entries) {
    // Compared as JSON values, so an entry where the field is missing or null counts as not
    // verified and does not throw.
    if (e.value("kind", "") == "connect" && e.value("signatureVerified", json()) == json(true)) verified_connect = true;
    if (e.value("kind", "") == "request" && e.value("method", "") == "chat.send") {
      EXPECT_EQ(e["params"]["deliver"], false);
      EXPECT_EQ(e["params"]["idempotencyKey"], *run);
      EXPECT_EQ(e["params"]["sessionKey"], "agent:main:main");
      // Without this flag the checks above would pass unnoticed if no chat.send had been recorded.
      chat_send = true;
    }
  }
  EXPECT_TRUE(verified_connect);
  EXPECT_TRUE(chat_send);
}

TEST_F(StandInLink, PairingRequiredIsApprovedOnceThenTheHandshakeCompletes) {
  auto standin = start_standin({{"OPENCLAW_STANDIN_PAIRING_REQUIRED", "1"}});
  connect_client();
  ASSERT_TRUE(eventually([&] { return logs.contains("✅ Gateway handshake completed"); }, 8000ms));
  int not_paired = 0;
  for (auto& m : logs.messages()) not_paired += m.starts_with("🔔 NOT_PAIRED detected, requestId: ");
  EXPECT_EQ(not_paired, 1);
  EXPECT_EQ(g_approvals.load(), 1);
  // index_of needs the whole message, but the approval's JSON is not known beforehand, so the
  // lambda takes it from the log. If no approval was logged, the "?" gives a text that is not
  // found and the next check fails.
  auto approved = logs.index_of("✅ Device approved successfully: " + [&] {
    for (auto& m : logs.messages())
      if (m.starts_with("✅ Device approved successfully: ")) return m.substr(std::string("✅ Device approved successfully: ").size());
    return std::string("?");
  }());
  EXPECT_GE(approved, 0);
  EXPECT_LT(approved, logs.index_of("✅ Gateway handshake completed"));
}

TEST_F(StandInLink, KilledMidRunFailsTheChatAndReconnectsWhenBack) {
  auto standin = start_standin({{"OPENCLAW_STANDIN_CHAT_GAP_MS", "400"}});
  connect_client();
  ASSERT_TRUE(eventually([&] { return logs.contains("✅ Gateway handshake completed"); }, 5000ms));
  auto client = slot->get_client();
  auto waiting = std::async(std::launch::async, [&] {
    return run_on(rt, client->send_chat_and_wait("slow turn", std::nullopt, 10s));
  });
  auto chat_event_seen = [&] {
    for (auto& e : backend.events())
      if (e.name == "openclaw-chat-event") return true;
    return false;
  };
  ASSERT_TRUE(eventually(chat_event_seen, 5000ms));
  standin->kill();
  EXPECT_EQ(waiting.get(), fail("OpenClaw WebSocket connection closed"));
  EXPECT_FALSE(client->get_status().connected);

  // Started without the gap, so the last chat runs at normal speed. The client is still the one
  // fetched before the kill and has to find its way back alone.
  auto back = start_standin();
  // The first handshake is in the same log, so the second one is the proof. The 15 s limit leaves
  // room for the default retry waits.
  ASSERT_TRUE(eventually([&] { return count_logs("✅ Gateway handshake completed") >= 2; }, 15000ms));
  EXPECT_TRUE(client->get_status().connected);
  auto again = run_on(rt, client->send_chat_and_wait("after the restart", std::nullopt, 5s));
  EXPECT_TRUE(again) << again.error();
}

}  // namespace
}  // namespace brontal::openclaw_ws
