/*
 * These tests drive the client slot through its handle, its first use, its reconnects and its
 * event forwarding. Each builds the slot with state(url), hands it an app handle around the
 * recording backend, and then calls ensure(), which blocks until the coroutine has finished on the
 * fixture's runtime. A PeerProcess plays the gateway: it answers the handshake, logs what it
 * receives and pushes frames on command. Forwarded events end up in the backend, where the tests
 * compare them. The URL has to be given on the first state() call, because the slot is built only
 * once.
 */
#include "openclaw_ws/ws_state.hpp"

#include <gtest/gtest.h>

#include "common/fs.hpp"
#include "openclaw_ws/client.hpp"
#include "support/log_capture.hpp"
#include "support/recording_backend.hpp"
#include "support/temp_home.hpp"
#include "support/peer_process.hpp"

namespace brontal::openclaw_ws {
namespace {

using namespace std::chrono_literals;
using test::eventually;
using test::PeerProcess;
using test::run_on;

// Keeps the text of ordered payloads, so member order can be checked.
class OrderedBackend : public test::RecordingBackend {
 public:
  // The text is stored before the base class records the event, so a test woken by wait_for_events
  // finds it already there. The lock is released before the base call, so the two classes' locks
  // are not nested here.
  Result<void> emit(const std::string& event, const ordered_json& payload) override {
    {
      std::lock_guard lk(m_);
      texts_.push_back(event + " " + payload.dump());
    }
    return RecordingBackend::emit(event, payload);
  }
  std::vector<std::string> texts() const {
    std::lock_guard lk(m_);
    return texts_;
  }

 private:
  mutable std::mutex m_;
  std::vector<std::string> texts_;
};

class WsState : public ::testing::Test {
 protected:
  // Members are destroyed in reverse order, so the slot goes before the backend its handle was
  // made from and before the runtime its clients run on.
  test::TempHome home;
  test::LogCapture logs;
  Runtime rt{4, 2};
  OrderedBackend backend;
  std::optional<OpenClawWsState> slot;

  void SetUp() override { Runtime::set_current(&rt); }
  void TearDown() override {
    if (slot) {
      if (auto c = slot->get_client()) c->disconnect();
      slot->clear_client();
    }
    // Gives work still on the runtime after the disconnect a moment to end before the current
    // runtime is withdrawn and the fixture is destroyed.
    std::this_thread::sleep_for(150ms);
    Runtime::set_current(nullptr);
  }
  // The slot, its clients connecting to `url`.
  OpenClawWsState& state(const std::string& url = openclaw::gateway::kWsUrl) {
    // The URL counts only while the slot is empty. Later calls with the default argument return
    // the existing slot and leave its URL alone.
    if (!slot) slot.emplace(ClientConfig{url, {}});
    return *slot;
  }
  Result<void> ensure() { return run_on(rt, state().ensure_initialized()); }
  void write_config(const json& config) {
    // A failed ASSERT in this helper leaves only the helper; the calling test carries on.
    fs::create_directories(home.data_dir());
    ASSERT_TRUE(write_file_atomic(home.data_dir() / ".openclaw.json", config.dump()));
  }
};

TEST_F(WsState, WithoutTheHandleNothingIsCreated) {
  EXPECT_EQ(ensure(), fail("App handle not set"));
  EXPECT_EQ(state().get_client(), nullptr);
}

TEST_F(WsState, UnreachableGatewayTimesOutThenReportsNotConnected) {
  int port;
  {
    // The probe finds a port and gives it up at the end of the scope, so the connection attempts
    // below meet a port with no listener.
    PeerProcess probe(json::object());
    port = probe.port();
  }
  state("ws://127.0.0.1:" + std::to_string(port)).set_app_handle(test::make_test_handle(backend));
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(ensure(), fail("OpenClaw connection timeout"));
  auto first = std::chrono::steady_clock::now() - started;
  // The log counts thirty waits, so these bounds allow roughly 93 to 150 ms for each one.
  EXPECT_GT(first, 2800ms);
  EXPECT_LT(first, 4500ms);
  std::vector<std::string> waiting;
  for (auto& m : logs.messages())
    if (m.starts_with("[ws] Waiting for connection")) waiting.push_back(m);
  EXPECT_EQ(waiting, (std::vector<std::string>{"[ws] Waiting for connection... (1/30)", "[ws] Waiting for connection... (10/30)",
                                               "[ws] Waiting for connection... (20/30)", "[ws] Waiting for connection... (30/30)"}));
  auto client = state().get_client();
  ASSERT_NE(client, nullptr);
  EXPECT_EQ(client->url(), "ws://127.0.0.1:" + std::to_string(port));

  // The timeout leaves the client in the slot. The second call therefore gets a different error,
  // and the unchanged pointer shows that no second client replaced the first.
  EXPECT_EQ(ensure(), fail("OpenClaw not connected"));
  EXPECT_EQ(state().get_client(), client);
}

TEST_F(WsState, TokenComesFromTheGatewayConfig) {
  PeerProcess peer(json{{"hello", "ok"}});
  // The rows show the order of choice: a string token wins over the password, the number 5 is
  // passed over for the password, spaces are kept, and a config that is not an object gives an
  // empty token.
  struct Case {
    json config;
    std::string token;
  } cases[] = {
      {{{"gateway", {{"auth", {{"token", "t-1"}, {"password", "p-1"}}}}}}, "t-1"},
      {{{"gateway", {{"auth", {{"token", 5}, {"password", "p-1"}}}}}}, "p-1"},
      {{{"gateway", {{"auth", {{"token", " spaced "}}}}}}, " spaced "},
      {json::array(), ""},
  };
  state(peer.url()).set_app_handle(test::make_test_handle(backend));
  for (auto& c : cases) {
    write_config(c.config);
    ASSERT_TRUE(ensure());
    EXPECT_EQ(state().get_client()->token(), c.token);
    state().get_client()->disconnect();
    // Emptying the slot makes the next ensure() build a new client, which reads the config written
    // for the next row.
    state().clear_client();
  }
  fs::remove(home.data_dir() / ".openclaw.json");
  ASSERT_TRUE(ensure());
  EXPECT_EQ(state().get_client()->token(), "");
}

TEST_F(WsState, EachAttemptReadsTheTokenAgain) {
  // The client exists before the first start writes the token: its refused handshake must not
  // lock it out once the token is there.
  PeerProcess peer(json{{"hello", "ok"}, {"token", "t-written-later"}});
  state(peer.url()).set_app_handle(test::make_test_handle(backend));
  // This succeeds although the handshake with the empty token is refused, so ensure() does not
  // wait for an accepted handshake.
  ASSERT_TRUE(ensure());
  ASSERT_TRUE(peer.wait_request("connect", 5000ms));
  EXPECT_EQ(peer.requests("connect").at(0)["params"]["auth"]["token"], "");
  write_config({{"gateway", {{"auth", {{"token", "t-written-later"}}}}}});
  // Pings start only after a completed handshake, so one arriving here proves that a later attempt
  // used the new token.
  EXPECT_TRUE(peer.wait_for([](const json& l) { return l.contains("ping"); }, 5000ms));
  EXPECT_EQ(state().get_client()->token(), "t-written-later");
}

TEST_F(WsState, ConcurrentFirstUsesShareOneClient) {
  PeerProcess peer(json{{"hello", "ok"}});
  // The slot is built here, before the threads start; state() takes no lock, so two first calls
  // from the threads would race.
  state(peer.url()).set_app_handle(test::make_test_handle(backend));
  auto a = std::async(std::launch::async, [&] { return ensure(); });
  auto b = std::async(std::launch::async, [&] { return ensure(); });
  EXPECT_TRUE(a.get());
  EXPECT_TRUE(b.get());
  // Leaves time for a second connection to show up before the count is taken.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(peer.count("open"), 1u);
}

TEST_F(WsState, ForwarderEmitsEveryEventAndChatTwice) {
  PeerProcess peer(json{{"hello", "ok"}});
  state(peer.url()).set_app_handle(test::make_test_handle(backend));
  ASSERT_TRUE(ensure());
  // The writer pings as soon as the handshake completes.
  ASSERT_TRUE(peer.wait_for([](const json& l) { return l.contains("ping"); }, 5000ms));
  peer.command({{"cmd", "push"}, {"frame", {{"type", "event"}, {"event", "Chat"}, {"payload", {{"x", 1}}}}}});
  peer.command({{"cmd", "push"}, {"frame", {{"type", "event"}, {"event", "tick"}}}});
  peer.command({{"cmd", "push"}, {"frame", {{"type", "event"}, {"event", "chat"}, {"payload", {{"runId", "r"}, {"state", "delta"}}}}}});
  // Three frames make four events: one each for "Chat" and "tick", and two for "chat". The chat
  // event name is matched with its case, so "Chat" is not doubled.
  ASSERT_TRUE(backend.wait_for_events(4, 3000ms));
  auto evs = backend.events();
  ASSERT_EQ(evs.size(), 4u);
  EXPECT_EQ(evs[0].name, "openclaw-gateway-event");
  EXPECT_EQ(evs[0].payload, json({{"type", "event"}, {"event", "Chat"}, {"payload", {{"x", 1}}}}));
  EXPECT_EQ(evs[1].name, "openclaw-gateway-event");
  EXPECT_EQ(evs[1].payload, json({{"type", "event"}, {"event", "tick"}, {"payload", nullptr}}));
  EXPECT_EQ(evs[2].name, "openclaw-gateway-event");
  EXPECT_EQ(evs[3].name, "openclaw-chat-event");
  EXPECT_EQ(evs[2].payload, evs[3].payload);
  EXPECT_EQ(evs[3].payload["payload"]["runId"], "r");
  // Comparing json values ignores member order, so the order type, event, payload is checked on
  // the text. The frame had no payload, and it is forwarded as null.
  EXPECT_EQ(backend.texts().at(1), R"(openclaw-gateway-event {"type":"event","event":"tick","payload":null})");
}

}  // namespace
}  // namespace brontal::openclaw_ws
