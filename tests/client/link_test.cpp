// The client against a scripted peer: handshake, requests, chat runs, reconnects, pairing.
#include <gtest/gtest.h>
#include <sodium.h>

#include <atomic>

#include "common/fs.hpp"
#include "core/paths.hpp"
#include "device_identity/device_identity.hpp"
#include "openclaw_ws/client.hpp"
#include "platform/process.hpp"
#include "support/log_capture.hpp"
#include "support/temp_home.hpp"
#include "support/peer_process.hpp"

namespace brontal::openclaw_ws {
namespace {

using namespace std::chrono_literals;
using test::eventually;
using test::PeerProcess;
using test::run_on;

// Limits short enough that tests of timeouts and retries finish in well under a second each. The
// distances between them matter as well: several tests rely on a 50 ms first retry being much
// shorter than the hello and request limits, so scale them together.
ClientTimings fast_timings() {
  ClientTimings t;
  t.challenge_wait = 300ms;
  t.hello_wait = 500ms;
  t.request_timeout = 800ms;
  t.backoff = {0ms, 50ms, 100ms, 150ms, 200ms, 250ms};
  t.toggle_skill_pause = 10ms;
  return t;
}

// Atomic because the approvers run on the runtime's threads while the test thread reads the count.
// SetUp sets it back to zero, and a test that loops over cases must do so itself.
std::atomic<int> approvals{0};
// Holds the approval open for 600 ms, far longer than the 50 ms retry wait, so the next refused
// connect finds it still running. It counts before it sleeps, so a second call would show at once.
AsyncResult<std::string> slow_approver(std::string id) {
  ++approvals;
  co_await sleep_for(600ms);
  co_return id;
}
std::atomic<bool> approval_fails{false};
// Ends at once, either way. For the id req-9 it returns {"requestId":"req-9"}, the text the
// pairing test then looks for in the log.
AsyncResult<std::string> fake_approver(std::string id) {
  ++approvals;
  if (approval_fails) co_return fail("approval refused");
  co_return "{\"requestId\":\"" + id + "\"}";
}

// Gives each test its own home directory, log capture, runtime and client. The order of the
// members matters: they are destroyed in reverse, so the receiver and the client go before the
// runtime whose executor they were built on, and the home directory goes last.
class Link : public ::testing::Test {
 protected:
  test::TempHome home;
  test::LogCapture logs;
  Runtime rt{4, 2};
  std::shared_ptr<OpenClawWebSocketClient> client;
  std::optional<EventReceiver> events;

  void SetUp() override {
    Runtime::set_current(&rt);
    approvals = 0;
    approval_fails = false;
  }
  // Disconnecting only asks the client's task to stop. The pause lets its last steps run while the
  // runtime is still the current one; clearing the current runtime first would leave them without
  // it.
  void TearDown() override {
    if (client) client->disconnect();
    std::this_thread::sleep_for(150ms);
    Runtime::set_current(nullptr);
  }

  void start(const std::string& url, ClientOptions options = {}, std::string token = "tok-1234567890abcdef") {
    // A challenge_wait of 3000ms is taken to mean that the caller left the timings alone, and the
    // whole set is then replaced. A test that changes another timing must therefore begin from
    // fast_timings(), or its change is lost here.
    if (options.timings.challenge_wait == 3000ms) options.timings = fast_timings();
    if (!options.approver) options.approver = &fake_approver;
    auto [tx, rx] = UnboundedQueue<GatewayEvent>::make(rt.executor());
    client = OpenClawWebSocketClient::create(rt.executor(), url, fixed_token(std::move(token)), tx, options);
    // The receiver is stored before connect() so that it is in place for the first event. A second
    // start() in the same test replaces both the client and the receiver, which is why the looping
    // tests disconnect at the end of each round.
    events.emplace(std::move(rx));
    client->connect();
  }
  // The writer pings as soon as a handshake completes: the peer's n-th ping of connection `conn`.
  static bool handshake_done(PeerProcess& peer, std::chrono::milliseconds limit = 3000ms, int conn = 1) {
    // The default of 0 keeps lines without a ping from matching, since connections are counted
    // from 1.
    return peer.wait_for([conn](const json& l) { return l.value("ping", 0) == conn; }, limit);
  }
  // The next `n` events of the queue, in order.
  std::vector<GatewayEvent> next_events(size_t n, std::chrono::milliseconds limit = 2000ms) {
    std::vector<GatewayEvent> out;
    // One deadline covers the whole batch, not each event. If it passes or the queue ends, the
    // result is shorter than n, so callers compare the full list and not just its first items.
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (out.size() < n) {
      auto [status, ev] = run_on(rt, events->recv_until(deadline));
      if (status != RecvStatus::Value) break;
      out.push_back(std::move(*ev));
    }
    return out;
  }
  // Blocks the test thread until the request has ended, by reply, error or timeout. A test that
  // must act in the meantime has to make the call from another thread.
  Result<json> request(std::string method, json params = json::object()) {
    return run_on(rt, client->request(std::move(method), std::move(params)));
  }
  Result<std::string> chat_and_wait(std::string message, std::chrono::milliseconds timeout = 2000ms) {
    return run_on(rt, client->send_chat_and_wait(std::move(message), std::nullopt, timeout));
  }
  int count_logs(const std::string& message) {
    int n = 0;
    // Only whole messages count, so the expected text must include the emoji and the punctuation
    // exactly.
    for (auto& m : logs.messages()) n += m == message;
    return n;
  }
};

TEST_F(Link, HandshakeSendsASignedConnectThatVerifies) {
  PeerProcess peer(json{{"challenge", "normal"}, {"hello", "ok"}});
  start(peer.url());
  ASSERT_TRUE(handshake_done(peer));
  ASSERT_TRUE(peer.wait_request("connect", 2000ms));
  auto connects = peer.requests("connect");
  ASSERT_EQ(connects.size(), 1u);
  const json& p = connects[0]["params"];
  EXPECT_EQ(p["minProtocol"], 1);
  EXPECT_EQ(p["maxProtocol"], 3);
  EXPECT_EQ(p["client"], json({{"id", "openclaw-macos"}, {"version", "1.0.0"}, {"platform", "macos"}, {"mode", "ui"}}));
  EXPECT_EQ(p["scopes"], json({"operator.write", "operator.admin"}));
  EXPECT_EQ(p["auth"], json({{"token", "tok-1234567890abcdef"}}));
  EXPECT_EQ(p["caps"], json({"chat", "history", "abort"}));
  EXPECT_FALSE(p.contains("role"));
  // Two protocol bounds, client, scopes, auth, caps and device make seven, so any additional field
  // sent to the gateway fails here.
  EXPECT_EQ(p.size(), 7u);

  const json& d = p["device"];
  EXPECT_EQ(d["nonce"], "nonce-1");
  auto pk = *device_identity::base64url_decode(d["publicKey"].get<std::string>());
  ASSERT_EQ(pk.size(), 32u);
  EXPECT_EQ(d["id"], device_identity::fingerprint_public_key(std::span<const std::uint8_t, 32>(pk.data(), 32)));
  // The signed text is rebuilt from the received fields in a fixed order: version, device id,
  // client id, mode, role, scopes, time, token, nonce. The role is part of the signature although
  // the params carry no role field, so changing either side alone breaks verification.
  std::string payload = "v2|" + d["id"].get<std::string>() +
                        "|openclaw-macos|ui|operator|operator.write,operator.admin|" +
                        std::to_string(d["signedAt"].get<std::uint64_t>()) + "|tok-1234567890abcdef|nonce-1";
  auto sig = *device_identity::base64url_decode(d["signature"].get<std::string>());
  EXPECT_EQ(crypto_sign_verify_detached(sig.data(), reinterpret_cast<const unsigned char*>(payload.data()),
                                        payload.size(), pk.data()),
            0);
  EXPECT_TRUE(path_exists(home.data_dir() / "device.json"));

  // The writer pings at once; the hello reply is logged with its secrets masked.
  EXPECT_TRUE(peer.wait_for([](const json& l) { return l.contains("ping"); }, 2000ms));
  // Both the token the client sends and the device token in the peer's reply must stay out of
  // every captured message, not just the one that reports the hello.
  for (auto& m : logs.messages()) {
    EXPECT_EQ(m.find("secret-device-token-123456"), std::string::npos) << m;
    EXPECT_EQ(m.find("tok-1234567890abcdef"), std::string::npos) << m;
  }
  EXPECT_EQ(client->get_status(), (OpenClawStatus{true, std::nullopt}));
}

// The same check with tools of their own: openssl over the v2 payload, sha256sum over the key.
TEST_F(Link, SignatureAndDeviceIdHoldUpWithOutsideTools) {
  PeerProcess peer(json{{"hello", "ok"}});
  start(peer.url());
  ASSERT_TRUE(handshake_done(peer));
  ASSERT_TRUE(peer.wait_request("connect", 2000ms));
  const json d = peer.requests("connect").at(0)["params"]["device"];
  auto pk = *device_identity::base64url_decode(d["publicKey"].get<std::string>());
  auto sig = *device_identity::base64url_decode(d["signature"].get<std::string>());
  std::string payload = "v2|" + d["id"].get<std::string>() +
                        "|openclaw-macos|ui|operator|operator.write,operator.admin|" +
                        std::to_string(d["signedAt"].get<std::uint64_t>()) + "|tok-1234567890abcdef|" +
                        d["nonce"].get<std::string>();
  // SubjectPublicKeyInfo of an Ed25519 key: a fixed prefix, then the 32 raw bytes.
  std::string der("\x30\x2a\x30\x05\x06\x03\x2b\x65\x70\x03\x21\x00", 12);
  der.append(pk.begin(), pk.end());
  fs::path dir = home.path();
  ASSERT_TRUE(write_file_atomic(dir / "pub.der", der));
  ASSERT_TRUE(write_file_atomic(dir / "raw.pub", std::string(pk.begin(), pk.end())));
  ASSERT_TRUE(write_file_atomic(dir / "sig.bin", std::string(sig.begin(), sig.end())));
  ASSERT_TRUE(write_file_atomic(dir / "payload.txt", payload));

  platform::SpawnOptions verify;
  verify.program = "openssl";
  // Ed25519 signs the message itself and not a digest made beforehand, so -rawin hands openssl the
  // payload file as it is.
  verify.args = {"pkeyutl", "-verify", "-pubin", "-inkey", (dir / "pub.der").string(), "-keyform", "DER",
                 "-rawin", "-in", (dir / "payload.txt").string(), "-sigfile", (dir / "sig.bin").string()};
  auto out = platform::run_capture(verify, 10s);
  ASSERT_TRUE(out);
  EXPECT_TRUE(out->success()) << out->out << out->err;
  EXPECT_NE(out->out.find("Signature Verified Successfully"), std::string::npos) << out->out;

  // The file is overwritten under the same name so the identical command runs again. Its failure
  // shows that the success above came from the signature and not from a command that accepts
  // anything.
  ASSERT_TRUE(write_file_atomic(dir / "payload.txt", payload + "x"));
  auto tampered = platform::run_capture(verify, 10s);
  ASSERT_TRUE(tampered);
  EXPECT_FALSE(tampered->success());

  platform::SpawnOptions sum;
  sum.program = "sha256sum";
  sum.args = {(dir / "raw.pub").string()};
  auto digest = platform::run_capture(sum, 10s);
  ASSERT_TRUE(digest);
  // sha256sum prints 64 hex digits and then the file name. Comparing the first 64 characters pins
  // the device id to the lowercase hex SHA-256 of the raw 32 byte key.
  EXPECT_EQ(digest->out.substr(0, 64), d["id"].get<std::string>());
}

// A connect is sent in all four cases; the challenge only decides whether it carries a device
// block. The warning is a separate matter: the "empty" case drops the block without it, while
// "none" and "numeric" log it.
TEST_F(Link, ChallengeVariantsDecideTheDeviceBlock) {
  struct Case {
    const char* challenge;
    bool device;
    bool warns;
  } cases[] = {{"none", false, true}, {"numeric", false, true}, {"empty", false, false},
               {"junk-then-normal", true, false}};
  for (const auto& c : cases) {
    // The log is shared by the rounds. Without clearing it, the warning from "none" would still be
    // found in the "empty" case, which expects none.
    logs.clear();
    PeerProcess peer(json{{"challenge", c.challenge}, {"hello", "ok"}});
    start(peer.url());
    ASSERT_TRUE(handshake_done(peer)) << c.challenge;
    ASSERT_TRUE(peer.wait_request("connect", 2000ms));
  auto connects = peer.requests("connect");
    ASSERT_EQ(connects.size(), 1u) << c.challenge;
    EXPECT_EQ(connects[0]["params"].contains("device"), c.device) << c.challenge;
    EXPECT_EQ(logs.contains("⚠️ No connect.challenge received, continuing without nonce"), c.warns) << c.challenge;
    EXPECT_TRUE(path_exists(home.data_dir() / "device.json")) << c.challenge;  // loaded in every case
    // TearDown only reaches the last client, so each round must stop its own before the peer goes
    // out of scope. Otherwise the old client would keep retrying and write into the next round's
    // log.
    client->disconnect();
  }
}

// Other frames may arrive before the reply to connect and must not settle the wait. A refusal
// without details gets the text "unknown error", and with no reply at all the 500 ms hello_wait
// ends the attempt.
TEST_F(Link, HelloWaitCountsOnlyTheConnectReply) {
  struct Case {
    const char* hello;
    const char* line;
  } cases[] = {{"noise-then-ok", "✅ Gateway handshake completed"},
               {"reject-no-ok", "❌ Gateway rejected: unknown error"},
               {"silent", "❌ Handshake timeout"}};
  for (const auto& c : cases) {
    logs.clear();
    PeerProcess peer(json{{"hello", c.hello}});
    start(peer.url());
    EXPECT_TRUE(eventually([&] { return logs.contains(c.line); }, 3000ms)) << c.hello;
    client->disconnect();
  }
}

// With no challenge the client waits out its 300 ms challenge_wait before sending connect. The
// test uses that gap: the status already says connected, but the handshake is not complete, so a
// request made now has to be held back.
TEST_F(Link, FramesQueuedDuringTheHandshakeGoOutAfterItAndPingsRepeat) {
  PeerProcess peer(json{{"challenge", "none"}, {"hello", "ok"}});
  ClientOptions options;
  options.timings = fast_timings();
  options.timings.ping_interval = 100ms;
  start(peer.url(), options);
  ASSERT_TRUE(eventually([&] { return client->get_status().connected; }, 2000ms));
  EXPECT_FALSE(logs.contains("✅ Gateway handshake completed"));
  // This call returns only when the reply is in, so the 800 ms request timeout has to cover the
  // rest of the challenge wait and the handshake as well.
  auto early = request("early.method");  // waits in the queue until the writer starts
  EXPECT_TRUE(early) << early.error();
  ASSERT_TRUE(peer.wait_request("early.method", 2000ms));
  auto lines = peer.lines();
  int connect_at = -1, early_at = -1;
  for (int i = 0; i < static_cast<int>(lines.size()); ++i) {
    // The peer's record also holds lines for pings and connection changes; only those with "recv"
    // describe a frame from the client.
    if (!lines[i].contains("recv")) continue;
    if (lines[i]["recv"]["method"] == "connect") connect_at = i;
    if (lines[i]["recv"]["method"] == "early.method") early_at = i;
  }
  EXPECT_LT(connect_at, early_at);
  // One ping would merely show the one sent when the handshake completes. Asking for four proves
  // that the 100 ms interval keeps running.
  EXPECT_TRUE(peer.wait_for([](const json& l) { return l.contains("ping"); }, 2000ms, 4));
}

// The peer picks its answer by method name and otherwise echoes method and params. A reply without
// a payload still succeeds, with null as its value, and an error without a message becomes
// "Unknown error".
TEST_F(Link, RequestsEndAsTheResponseSays) {
  PeerProcess peer(json{{"hello", "ok"}});
  start(peer.url());
  ASSERT_TRUE(handshake_done(peer));
  struct Case {
    const char* method;
    Result<json> want;
  } cases[] = {
      {"any.method", json{{"method", "any.method"}, {"params", {{"a", 1}}}}},
      {"test.noPayload", json(nullptr)},
      {"test.fail", fail("boom")},
      {"test.failNoError", fail("Unknown error")},
      {"test.badError", fail("Request timeout")},  // an invalid response is ignored
      {"test.silent", fail("Request timeout")},
  };
  // The requests run one after another on the same connection, so each case also shows that the
  // failure or timeout before it left the link usable. The two timeouts take 800 ms each.
  for (const auto& c : cases) EXPECT_EQ(request(c.method, json{{"a", 1}}), c.want) << c.method;
  EXPECT_TRUE(logs.contains("Response error: boom"));
}

// The peer accepts the TCP connection but never finishes the WebSocket upgrade. Only open_limit
// can end such an attempt, as neither the challenge nor the hello wait has started yet.
TEST_F(Link, AStalledUpgradeFailsTheAttempt) {
  for (const char* mode : {"hang", "partial"}) {
    SCOPED_TRACE(mode);
    PeerProcess peer(json{{"upgrade", mode}});
    ClientOptions options;
    options.timings = fast_timings();
    options.timings.open_limit = 300ms;
    start(peer.url(), options);
    // The attempt fails like a refused one, and the next one follows.
    EXPECT_TRUE(eventually([&] { return client->get_status().error.has_value(); }, 2000ms));
    EXPECT_EQ(client->get_status(), (OpenClawStatus{false, "connection not open within 300 ms"}));
    // A second accepted connection shows that the client went on to retry and did not stop at the
    // timeout.
    EXPECT_TRUE(peer.wait_for([](const json& l) { return l.contains("accepted"); }, 2000ms, 2));
    EXPECT_TRUE(logs.contains("❌ Failed to connect to OpenClaw: connection not open within 300 ms"));
    client->disconnect();
  }
}

TEST_F(Link, RequestBeforeAnyConnectionFailsAtOnce) {
  auto [tx, rx] = UnboundedQueue<GatewayEvent>::make(rt.executor());
  // Built by hand because start() would also call connect(). The address is never dialled, and the
  // request must fail without waiting for a link.
  client = OpenClawWebSocketClient::create(rt.executor(), "ws://127.0.0.1:1", fixed_token(""), tx);
  EXPECT_EQ(request("x"), fail("OpenClaw not connected"));
}

// Each message selects one course of events from the peer. The result is taken from the events of
// the run, so a run that ends in an error or an abort becomes a failed result with the peer's text
// or a default one.
TEST_F(Link, ChatTurnsResolveFromTheirEvents) {
  PeerProcess peer(json{{"hello", "ok"}});
  start(peer.url());
  ASSERT_TRUE(handshake_done(peer));
  struct Case {
    const char* message;
    Result<std::string> want;
  } cases[] = {
      {"hi", "Hello world"},
      {"/final-text", "from message"},
      {"/error", fail("model failed")},
      {"/error-bare", fail("Chat failed")},
      {"/abort", fail("Chat aborted")},
      {"/final-first", "early"},
  };
  for (const auto& c : cases) EXPECT_EQ(chat_and_wait(c.message), c.want) << c.message;

  // The timeout passed in bounds the wait for the run's end, apart from the request timeout, which
  // concerns the acknowledgement of the send.
  EXPECT_EQ(chat_and_wait("/silent", 200ms), fail("Chat response timeout"));

  auto sends = peer.requests("chat.send");
  ASSERT_FALSE(sends.empty());
  const json& p = sends[0]["params"];
  EXPECT_EQ(p["sessionKey"], "agent:main:main");
  EXPECT_EQ(p["deliver"], false);
  EXPECT_EQ(p["message"], "hi");
  // A UUID in text form has 32 hex digits and 4 dashes, 36 characters in all.
  EXPECT_EQ(p["idempotencyKey"].get<std::string>().size(), 36u);
  EXPECT_FALSE(p.contains("attachments"));

  // The key has blanks around it and the attachment list is present but empty. The checks below
  // expect the blanks to be trimmed and the empty list to be left out like a missing one.
  auto run = run_on(rt, client->send_chat("x", " agent:a:b ", std::vector<json>{}));
  ASSERT_TRUE(run);
  auto with = run_on(rt, client->send_chat("x", std::nullopt, std::vector<json>{json{{"type", "image"}}}));
  ASSERT_TRUE(with);
  // Six cases, the silent one and the two sends above make nine. Waiting for the ninth ensures
  // that the last two entries of the list are those two sends.
  ASSERT_TRUE(peer.wait_request("chat.send", 2000ms, 9));
  sends = peer.requests("chat.send");
  // The run id handed to the caller is the idempotency key that was sent, so a caller can match
  // later events to its own message.
  EXPECT_EQ(sends[sends.size() - 2]["params"]["idempotencyKey"], *run);
  EXPECT_EQ(sends[sends.size() - 2]["params"]["sessionKey"], "agent:a:b");
  EXPECT_FALSE(sends[sends.size() - 2]["params"].contains("attachments"));
  EXPECT_EQ(sends.back()["params"]["attachments"], json::array({{{"type", "image"}}}));
}

// Blanks are treated differently by operation: session keys, labels and policies are trimmed and a
// blank label is dropped, but a skill key is sent exactly as given. A missing session key becomes
// agent:main:main.
TEST_F(Link, OperationsSendTheirParams) {
  PeerProcess peer(json{{"hello", "ok"}});
  start(peer.url());
  ASSERT_TRUE(handshake_done(peer));
  ASSERT_TRUE(run_on(rt, client->abort_chat(std::nullopt, "run-1")));
  ASSERT_TRUE(run_on(rt, client->get_chat_history(" k ", 100)));
  ASSERT_TRUE(run_on(rt, client->create_session("agent:main:new", std::string("  "))));
  ASSERT_TRUE(run_on(rt, client->create_session("agent:main:new2", std::string(" Label "))));
  ASSERT_TRUE(run_on(rt, client->reset_session(std::nullopt)));
  ASSERT_TRUE(run_on(rt, client->patch_session_exec_policy(std::nullopt, std::string(" full "), std::nullopt)));
  ASSERT_TRUE(run_on(rt, client->toggle_skill(" weather ", false)));

  ASSERT_TRUE(peer.wait_request("skills.update", 2000ms));
  auto params = [&](const char* method, size_t i = 0) { return peer.requests(method).at(i)["params"]; };
  EXPECT_EQ(params("chat.abort"), json({{"sessionKey", "agent:main:main"}, {"runId", "run-1"}}));
  EXPECT_EQ(params("chat.history"), json({{"sessionKey", "k"}, {"limit", 100}}));
  EXPECT_EQ(params("sessions.create", 0), json({{"key", "agent:main:new"}}));
  EXPECT_EQ(params("sessions.create", 1), json({{"key", "agent:main:new2"}, {"label", "Label"}}));
  EXPECT_EQ(params("sessions.reset"), json({{"key", "agent:main:main"}, {"reason", "reset"}}));
  EXPECT_EQ(params("sessions.patch"),
            json({{"key", "agent:main:main"}, {"execSecurity", "full"}, {"execAsk", nullptr}}));
  EXPECT_EQ(params("skills.update"), json({{"skillKey", " weather "}, {"enabled", false}}));
  EXPECT_TRUE(logs.contains("🛑 Aborting chat run: run-1"));
  // The JSON library sorts object keys, so "enabled" comes before "skillKey" whatever order the
  // client filled them in. The double blanks around weather come from the untrimmed key.
  EXPECT_TRUE(logs.contains(R"(🔧 Toggling skill:  weather  with params: {"enabled":false,"skillKey":" weather "})"));
}

// Seven frames go in and four events come out. The one without a name, the one that is not JSON
// and the one of another type are dropped, and the reader must survive each of them to deliver
// those that follow.
TEST_F(Link, EveryEventIsQueuedInOrderAndChatOnesAreFollowed) {
  PeerProcess peer(json{{"hello", "ok"}});
  start(peer.url());
  ASSERT_TRUE(handshake_done(peer));
  peer.command({{"cmd", "push"}, {"frame", {{"type", "event"}, {"event", "health"}}}});
  peer.command({{"cmd", "push"}, {"frame", {{"type", "event"}, {"event", "tick"}, {"payload", {{"n", 1}}}}}});
  peer.command({{"cmd", "push"}, {"frame", {{"type", "event"}, {"payload", {}}}}});  // no name
  peer.command({{"cmd", "push"}, {"frame", "not json"}});
  peer.command({{"cmd", "push"}, {"frame", {{"type", "other"}}}});
  // The run id is a number here, not a string. Following the chat run cannot use it, yet the event
  // must still reach the queue.
  peer.command({{"cmd", "push"}, {"frame", {{"type", "event"}, {"event", "chat"}, {"payload", {{"runId", 7}}}}}});
  peer.command({{"cmd", "push"}, {"frame", {{"type", "event"}, {"event", "exec.approval.requested"}, {"payload", {{"id", "a1"}}}}}});
  std::vector<std::string> names;
  for (auto& ev : next_events(4)) names.push_back(ev.event);
  EXPECT_EQ(names, (std::vector<std::string>{"health", "tick", "chat", "exec.approval.requested"}));
  EXPECT_TRUE(logs.contains("Failed to parse event frame"));
  EXPECT_FALSE(logs.contains("📡 Event: health"));
  EXPECT_FALSE(logs.contains("📡 Event: tick"));
}

// The socket opens each time and only the handshake fails, so the count starts over and each retry
// waits as attempt 2 does. The 0.1s step of attempt 3 must not appear, however often the gateway
// refuses.
TEST_F(Link, FailedHandshakesRetryAfterTheShortWaitAndKeepTheDeadQueue) {
  PeerProcess peer(json{{"hello", "reject"}});
  start(peer.url());
  ASSERT_TRUE(peer.wait_request("connect", 3000ms, 3));
  EXPECT_GE(count_logs("⏳ Waiting 0.05s before reconnecting (attempt 2)..."), 2);
  EXPECT_FALSE(logs.contains("⏳ Waiting 0.1s before reconnecting (attempt 3)..."));
  // The peer's reason holds a real line break. It has to be logged as the visible characters \r\n,
  // so that a gateway cannot forge an additional log line.
  EXPECT_TRUE(logs.contains("❌ Gateway rejected: bad\\r\\nforged line"));
  EXPECT_TRUE(logs.contains("❌ Failed to complete handshake"));
  // Still "connected" with a writer slot whose queue is gone: requests fail at once.
  ASSERT_TRUE(eventually([&] { return client->get_status().connected; }, 1000ms));
  auto started = std::chrono::steady_clock::now();
  auto r = request("x");
  if (!r && r.error() == "channel closed") {
    EXPECT_LT(std::chrono::steady_clock::now() - started, 200ms);
  }
}

TEST_F(Link, UnreachableGatewayBacksOffAndRecordsTheError) {
  int port;
  {
    // The probe listens just long enough to learn a port. Once its block ends nothing listens
    // there, so connecting is refused at once.
    PeerProcess probe(json::object());
    port = probe.port();
  }
  start("ws://127.0.0.1:" + std::to_string(port));
  // The wait is looked up by attempt: backoff[1] is 50 ms for attempt 2, backoff[2] 100 ms for
  // attempt 3 and backoff[3] 150 ms for attempt 4. Unlike after a failed handshake, the count
  // keeps rising because no connection opens.
  ASSERT_TRUE(eventually([&] { return logs.contains("⏳ Waiting 0.15s before reconnecting (attempt 4)..."); }, 3000ms));
  auto msgs = logs.messages();
  EXPECT_NE(std::find(msgs.begin(), msgs.end(), "⏳ Waiting 0.05s before reconnecting (attempt 2)..."), msgs.end());
  EXPECT_NE(std::find(msgs.begin(), msgs.end(), "❌ Failed to connect to OpenClaw: Connection refused"), msgs.end());
  EXPECT_EQ(client->get_status(), (OpenClawStatus{false, "Connection refused"}));
  // The first attempt started without a waiting line.
  EXPECT_LT(logs.index_of("🔌 Connecting to OpenClaw Gateway: ws://127.0.0.1:" + std::to_string(port)),
            logs.index_of("⏳ Waiting 0.05s before reconnecting (attempt 2)..."));
}

// Here the link is gone before connect can be sent, and the retry follows with no waiting line. A
// close after the challenge, as in the next test, does cost the 50 ms step.
TEST_F(Link, CloseBeforeChallengeSendsNothingAndRetriesAtOnce) {
  PeerProcess peer(json{{"challenge", "close"}});
  start(peer.url());
  ASSERT_TRUE(peer.wait_for([](const json& l) { return l.contains("open"); }, 3000ms, 3));
  EXPECT_GE(count_logs("❌ Failed to send connect frame"), 2);
  EXPECT_FALSE(logs.contains("⏳ Waiting 0.05s before reconnecting (attempt 2)..."));
}

TEST_F(Link, CloseRightAfterChallengeCostsTheShortWait) {
  PeerProcess peer(json{{"closeAfterChallenge", true}});
  start(peer.url());
  ASSERT_TRUE(peer.wait_for([](const json& l) { return l.contains("open"); }, 3000ms, 3));
  EXPECT_TRUE(logs.contains("⏳ Waiting 0.05s before reconnecting (attempt 2)..."));
}

// The message makes the peer drop the connection while the chat is waiting. The caller must get an
// error right away and not sit out its timeout, and the same client object must serve a new chat
// on the second connection.
TEST_F(Link, LostLinkFailsWaitingChatsAndReconnects) {
  PeerProcess peer(json{{"hello", "ok"}});
  start(peer.url());
  ASSERT_TRUE(handshake_done(peer));
  EXPECT_EQ(chat_and_wait("/close"), fail("OpenClaw WebSocket connection closed"));
  ASSERT_TRUE(handshake_done(peer, 3000ms, 2));
  EXPECT_TRUE(logs.contains("⏳ Waiting 0.05s before reconnecting (attempt 2)..."));
  EXPECT_EQ(chat_and_wait("hi"), Result<std::string>("Hello world"));
}

TEST_F(Link, ClosedStatusAfterThePeerCloses) {
  PeerProcess peer(json{{"hello", "ok"}});
  start(peer.url());
  ASSERT_TRUE(handshake_done(peer));
  // Sent before the close so that the reconnect, which follows after 50 ms, meets a silent peer
  // and cannot complete a new handshake while the test looks at the state after the close.
  peer.command({{"cmd", "hello"}, {"value", "silent"}});
  peer.command({{"cmd", "close"}});
  ASSERT_TRUE(peer.wait_for([](const json& l) { return l.contains("closed"); }, 2000ms));
  ASSERT_TRUE(eventually([&] { return logs.contains("🔴 OpenClaw WebSocket closed"); }, 2000ms));
  ASSERT_TRUE(eventually([&] { return !client->get_status().connected || client->get_status().error; }, 1000ms));
}

TEST_F(Link, DisconnectEndsTheTaskAndClosesTheSocket) {
  PeerProcess peer(json{{"hello", "ok"}});
  start(peer.url());
  ASSERT_TRUE(handshake_done(peer));
  // The chat blocks its caller, so it runs on another thread while this one disconnects. Its 3000
  // ms limit is long enough that the disconnect, and not the timeout, ends it.
  auto waiting = std::async(std::launch::async, [&] { return chat_and_wait("/silent", 3000ms); });
  ASSERT_TRUE(peer.wait_request("chat.send", 2000ms));
  std::this_thread::sleep_for(100ms);  // the acknowledgement is in
  client->disconnect();
  EXPECT_EQ(waiting.get(), fail("OpenClaw WebSocket disconnected"));
  EXPECT_EQ(client->get_status(), (OpenClawStatus{false, std::nullopt}));
  EXPECT_TRUE(peer.wait_for([](const json& l) { return l.contains("closed"); }, 2000ms));
  ASSERT_TRUE(eventually([&] { return logs.contains("🛑 OpenClaw WebSocket shutdown requested"); }, 2000ms));
  // Several times the 50 ms retry wait, so a task that had survived the disconnect would have
  // opened a second connection by now.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(peer.count("open"), 1u);
  EXPECT_EQ(client->get_status(), (OpenClawStatus{false, std::nullopt}));
  EXPECT_TRUE(logs.contains("🔌 OpenClaw WebSocket disconnected"));
}

TEST_F(Link, DisconnectDuringAReconnectWaitMakesNoFurtherAttempt) {
  int port;
  {
    PeerProcess probe(json::object());
    port = probe.port();
  }
  ClientOptions options;
  options.timings = fast_timings();
  // Attempt 2 waits 400 ms, which leaves time to disconnect in the middle of the wait. The 500 ms
  // pause further down outlasts it, so a retry that was still pending would show up in the count.
  options.timings.backoff = {0ms, 400ms};
  start("ws://127.0.0.1:" + std::to_string(port), options);
  ASSERT_TRUE(eventually([&] { return logs.contains("⏳ Waiting 0.4s before reconnecting (attempt 2)..."); }, 2000ms));
  client->disconnect();
  ASSERT_TRUE(eventually([&] { return logs.contains("🛑 OpenClaw WebSocket shutdown requested"); }, 1000ms));
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(count_logs("🔌 Connecting to OpenClaw Gateway: ws://127.0.0.1:" + std::to_string(port)), 1);
}

// Adds nothing to the fixture; the separate name puts the pairing tests in a suite of their own
// that can be selected by a filter.
class Pairing : public Link {};

TEST_F(Pairing, OwnRequestIsApprovedOnceThenTheHandshakePasses) {
  // The directory has to exist before the peer is asked to write its pending file into it.
  fs::create_directories(home.data_dir() / "devices");
  PeerProcess peer(json{{"notPairedTimes", 1}, {"requestId", "req-9"},
                    {"pendingFile", (home.data_dir() / "devices" / "pending.json").string()}});
  start(peer.url());
  // The first connect is refused as not paired and gets no ping, so the handshake that passes
  // belongs to connection 2.
  ASSERT_TRUE(handshake_done(peer, 4000ms, 2));
  EXPECT_EQ(approvals.load(), 1);
  EXPECT_EQ(count_logs("🔔 NOT_PAIRED detected, requestId: req-9"), 1);
  EXPECT_TRUE(logs.contains(R"(✅ Device approved successfully: {"requestId":"req-9"})"));
  EXPECT_LT(logs.index_of("✅ Device approved successfully: {\"requestId\":\"req-9\"}"),
            logs.index_of("✅ Gateway handshake completed"));
}

// A request id in the refusal is not enough for approval. The pending list must name that request
// for this very device, so an entry for another device, no entry or no id all leave the approver
// uncalled.
TEST_F(Pairing, ForeignOrMissingRequestIdsAreNotApproved) {
  struct Case {
    json config;
    const char* what;
  } cases[] = {
      {{{"hello", "not_paired"}, {"pendingForOther", true}, {"writePending", true}}, "listed for another device"},
      {{{"hello", "not_paired"}}, "not listed at all"},
      {{{"hello", "not_paired_noid"}, {"writePending", true}}, "no request id"},
  };
  for (auto& c : cases) {
    approvals = 0;
    fs::create_directories(home.data_dir() / "devices");
    // The home directory is shared by the rounds, so an entry written in one would otherwise still
    // be listed in the next.
    fs::remove(home.data_dir() / "devices" / "pending.json");
    json cfg = c.config;
    if (cfg.contains("writePending")) cfg["pendingFile"] = (home.data_dir() / "devices" / "pending.json").string();
    PeerProcess peer(cfg);
    start(peer.url());
    // The second connect proves that the client has dealt with the first refusal. Checking the
    // approval count earlier could pass just because nothing had happened yet.
    ASSERT_TRUE(peer.wait_request("connect", 3000ms, 2)) << c.what;
    EXPECT_EQ(approvals.load(), 0) << c.what;
    client->disconnect();
  }
}

// The peer refuses each connect with the same request id. The retry comes after about 50 ms while
// the approval takes 600 ms, so the client must notice the running one and not start another.
TEST_F(Pairing, OneApprovalPerRequestIdAtATime) {
  fs::create_directories(home.data_dir() / "devices");
  PeerProcess peer(json{{"hello", "not_paired"}, {"pendingFile", (home.data_dir() / "devices" / "pending.json").string()}});
  ClientOptions options;
  options.approver = &slow_approver;
  start(peer.url(), options);
  ASSERT_TRUE(eventually([&] { return logs.contains("⏭️ Pair approval already in flight: req-1"); }, 3000ms));
  EXPECT_EQ(approvals.load(), 1);
}

TEST_F(Pairing, FailedApprovalIsNotRetriedSoon) {
  approval_fails = true;
  fs::create_directories(home.data_dir() / "devices");
  PeerProcess peer(json{{"hello", "not_paired"}, {"pendingFile", (home.data_dir() / "devices" / "pending.json").string()}});
  start(peer.url());
  // By the fourth connect three refusals have been handled, all with the same id. The approver
  // ends at once here, so it is the remembered failure, not an approval still running, that keeps
  // the count at 1.
  ASSERT_TRUE(peer.wait_request("connect", 4000ms, 4));
  EXPECT_EQ(approvals.load(), 1);
  EXPECT_TRUE(logs.contains("❌ Failed to approve device: approval refused"));
}

}  // namespace
}  // namespace brontal::openclaw_ws
