// The gateway link's decisions without a socket: back-off, handshake, frames, pending requests,
// chat runs, the writer slot and pairing.
#include <gtest/gtest.h>
#include <sodium.h>

#include "openclaw_ws/backoff.hpp"
#include "openclaw_ws/chat_runs.hpp"
#include "openclaw_ws/handshake.hpp"
#include "openclaw_ws/outbound_slot.hpp"
#include "openclaw_ws/pairing.hpp"
#include "openclaw_ws/pending_requests.hpp"
#include "support/fixed_identity.hpp"
#include "support/log_capture.hpp"

namespace brontal::openclaw_ws {
namespace {

using namespace std::chrono_literals;
namespace di = device_identity;

// The wait follows the failures since the last opened socket: 1, 2, 5, 10, then 30 seconds at the
// fifth and still at the tenth. The attempt number is that count plus one. An opened socket resets
// both, so FFFFFOF is back to 1s and attempt 2.
TEST(Backoff, WaitsGrowOnlyWhileConnectionsFailToOpen) {
  // 'F' a failure (no socket, failed handshake, ended link), 'O' a socket that opened.
  struct Case {
    const char* events;
    std::chrono::milliseconds wait;
    const char* line;  // nullptr: no wait, nothing logged
  } cases[] = {
      {"", 0ms, nullptr},
      {"F", 1s, "⏳ Waiting 1s before reconnecting (attempt 2)..."},
      {"FF", 2s, "⏳ Waiting 2s before reconnecting (attempt 3)..."},
      {"FFF", 5s, "⏳ Waiting 5s before reconnecting (attempt 4)..."},
      {"FFFF", 10s, "⏳ Waiting 10s before reconnecting (attempt 5)..."},
      {"FFFFF", 30s, "⏳ Waiting 30s before reconnecting (attempt 6)..."},
      {"FFFFFFFFFF", 30s, "⏳ Waiting 30s before reconnecting (attempt 11)..."},
      {"FFFFFO", 0ms, nullptr},
      {"FFFFFOF", 1s, "⏳ Waiting 1s before reconnecting (attempt 2)..."},
      {"OFOF", 1s, "⏳ Waiting 1s before reconnecting (attempt 2)..."},
  };
  for (const auto& c : cases) {
    Backoff b;
    for (const char* e = c.events; *e; ++e) *e == 'F' ? b.failed() : b.opened();
    EXPECT_EQ(b.wait(), c.wait) << c.events;
    EXPECT_EQ(b.waiting_line(), c.line ? std::optional<std::string>(c.line) : std::nullopt) << c.events;
  }
  // The list is indexed by the failure count, its first entry being the wait before any failure:
  // one failure picks 50ms, not 0ms. A wait below a second prints as a decimal fraction.
  Backoff fractions({0ms, 50ms});
  fractions.failed();
  EXPECT_EQ(fractions.waiting_line(), "⏳ Waiting 0.05s before reconnecting (attempt 2)...");
}

di::DeviceIdentity fixed_identity() { return test::fixed_identity(9); }

// An empty nonce is still text and ends the wait, whereas 42 or a missing payload leaves the
// handshake waiting. The type and the event name must both match.
TEST(Handshake, OnlyAChallengeWithATextNonceEndsTheChallengeWait) {
  struct Case {
    const char* frame;
    bool ends;
    const char* nonce;
  } cases[] = {
      {R"({"type":"event","event":"connect.challenge","payload":{"nonce":"n-1","ts":1}})", true, "n-1"},
      {R"({"type":"event","event":"connect.challenge","payload":{"nonce":""}})", true, ""},
      {R"({"type":"event","event":"connect.challenge","payload":{"nonce":42}})", false, ""},
      {R"({"type":"event","event":"connect.challenge"})", false, ""},
      {R"({"type":"event","event":"health","payload":{"nonce":"n"}})", false, ""},
      {R"({"type":"res","event":"connect.challenge","payload":{"nonce":"n"}})", false, ""},
      {"not json", false, ""},
      {R"(["type","event"])", false, ""},
  };
  for (const auto& c : cases) {
    Handshake h("tok");
    EXPECT_EQ(h.challenge_frame(c.frame), c.ends) << c.frame;
    EXPECT_EQ(h.nonce(), c.nonce) << c.frame;
    // A failed send counts only once a non-empty nonce has come in, so the accepted but empty
    // nonce gives false here.
    EXPECT_EQ(h.send_failure_counts(), !std::string(c.nonce).empty()) << c.frame;
  }
}

// Everything of "connect" but the device block; no role key.
const json kConnectParams = json::parse(R"({
  "minProtocol": 1, "maxProtocol": 3,
  "client": {"id": "openclaw-macos", "version": "1.0.0", "platform": "macos", "mode": "ui"},
  "scopes": ["operator.write", "operator.admin"],
  "auth": {"token": "tok-1234567890abcdef"},
  "caps": ["chat", "history", "abort"]})");

// Of the four ways into connect, only a non-empty nonce together with an identity yields a device
// block. The others still produce a connect request, with the token in auth and no signature.
TEST(Handshake, ConnectCarriesTheSignedDeviceBlockOnlyWithNonceAndIdentity) {
  auto identity = fixed_identity();
  struct Case {
    const char* nonce;  // nullptr: the challenge wait ran out
    bool with_identity;
    bool device;
  } cases[] = {{"nonce-1", true, true}, {"nonce-1", false, false}, {"", true, false}, {nullptr, true, false}};
  for (const auto& c : cases) {
    test::LogCapture logs;
    Handshake h("tok-1234567890abcdef");
    if (c.nonce)
      ASSERT_TRUE(h.challenge_frame(json{{"type", "event"}, {"event", "connect.challenge"}, {"payload", {{"nonce", c.nonce}}}}.dump()));
    else
      h.challenge_missed();
    GatewayRequest req = h.connect_request(c.with_identity ? &identity : nullptr, 1700000000123);
    std::string what = std::string(c.nonce ? c.nonce : "(none)") + (c.with_identity ? " with identity" : "");
    EXPECT_EQ(req.method, "connect") << what;
    EXPECT_EQ(req.id.size(), 36u) << what;
    json p = req.params;
    EXPECT_EQ(p.contains("device"), c.device) << what;
    // The device block is taken off the copy so that the remaining params can be compared whole;
    // an extra key such as a role would fail here. Erasing a missing key does nothing.
    p.erase("device");
    EXPECT_EQ(p, kConnectParams) << what;
    EXPECT_EQ(logs.contains("⚠️ No connect.challenge received, continuing without nonce"), c.nonce == nullptr) << what;
    EXPECT_TRUE(logs.contains("🔑 Sending connect with device auth")) << what;
    // The token travels in the params, yet no log line may contain it.
    for (auto& m : logs.messages()) EXPECT_EQ(m.find("tok-1234567890abcdef"), std::string::npos) << m;
    if (!c.device) continue;
    const json& d = req.params["device"];
    EXPECT_EQ(d["id"], identity.device_id);
    EXPECT_EQ(d["publicKey"], identity.public_key);
    EXPECT_EQ(d["signedAt"], 1700000000123u);
    EXPECT_EQ(d["nonce"], "nonce-1");
    // The signature covers exactly these bytes: fields joined by bars in this order, scopes joined
    // by a comma. Time and nonce must be those of the device block, and the role operator is
    // signed although the params have no role key. Reordering anything makes verification fail.
    std::string payload = "v2|" + identity.device_id +
                          "|openclaw-macos|ui|operator|operator.write,operator.admin|1700000000123|tok-1234567890abcdef|nonce-1";
    auto sig = *di::base64url_decode(d["signature"].get<std::string>());
    EXPECT_EQ(crypto_sign_verify_detached(sig.data(), reinterpret_cast<const unsigned char*>(payload.data()),
                                          payload.size(), identity.signing_key.public_key.data()),
              0);
  }
}

// A frame decides only if it answers the connect id, and then only a boolean true in ok completes
// the handshake. A missing ok or the text "true" is a rejection, and a message that is not text,
// such as 5, is logged as unknown error.
TEST(Handshake, OnlyTheReplyToOurConnectGivesTheVerdict) {
  struct Case {
    const char* what;
    json reply;  // "ID" in `id` stands for the connect id
    bool decides;
    bool completed;
    // Filled only for the code NOT_PAIRED with a text requestId in its details. The number 9,
    // missing details or an id under AUTH leave it empty, and the verdict is still a rejection.
    std::optional<std::string> pairing;
    // Line breaks in the gateway's message are expected in escaped form, so its text cannot begin
    // a log line of its own. It is nullptr for frames that decide nothing, which the loop leaves
    // before using it.
    const char* line;
  } cases[] = {
      {"other id", {{"type", "res"}, {"id", "other"}, {"ok", true}}, false, false, std::nullopt, nullptr},
      {"an event", {{"type", "event"}, {"event", "tick"}}, false, false, std::nullopt, nullptr},
      {"ok", {{"type", "res"}, {"id", "ID"}, {"ok", true}, {"payload", {{"auth", {{"deviceToken", "secret-device-token-123456"}}}}}},
       true, true, std::nullopt, "✅ Gateway handshake completed"},
      {"ok missing", {{"type", "res"}, {"id", "ID"}, {"error", {{"code", "AUTH"}, {"message", 5}}}}, true, false,
       std::nullopt, "❌ Gateway rejected: unknown error"},
      {"ok not a boolean", {{"type", "res"}, {"id", "ID"}, {"ok", "true"}}, true, false, std::nullopt,
       "❌ Gateway rejected: unknown error"},
      {"rejected", {{"type", "res"}, {"id", "ID"}, {"ok", false}, {"error", {{"code", "AUTH"}, {"message", "bad\r\nforged line"}}}},
       true, false, std::nullopt, "❌ Gateway rejected: bad\\r\\nforged line"},
      {"not paired", {{"type", "res"}, {"id", "ID"}, {"ok", false}, {"error", {{"code", "NOT_PAIRED"}, {"message", "pairing required"}, {"details", {{"requestId", "req-9"}}}}}},
       true, false, "req-9", "❌ Gateway rejected: pairing required"},
      {"not paired, numeric id", {{"type", "res"}, {"id", "ID"}, {"ok", false}, {"error", {{"code", "NOT_PAIRED"}, {"message", "m"}, {"details", {{"requestId", 9}}}}}},
       true, false, std::nullopt, "❌ Gateway rejected: m"},
      {"not paired, no details", {{"type", "res"}, {"id", "ID"}, {"ok", false}, {"error", {{"code", "NOT_PAIRED"}, {"message", "m"}}}},
       true, false, std::nullopt, "❌ Gateway rejected: m"},
      {"request id under another code", {{"type", "res"}, {"id", "ID"}, {"ok", false}, {"error", {{"code", "AUTH"}, {"message", "m"}, {"details", {{"requestId", "r"}}}}}},
       true, false, std::nullopt, "❌ Gateway rejected: m"},
  };
  for (const auto& c : cases) {
    test::LogCapture logs;
    Handshake h("");
    h.challenge_missed();
    // The handshake makes the id itself, so it is read from the request and put in place of the
    // table's placeholder.
    std::string id = h.connect_request(nullptr, 0).id;
    json reply = c.reply;
    if (reply.value("id", "") == "ID") reply["id"] = id;
    // An unreadable frame gives no verdict and does not use up the handshake: the reply that
    // follows must still be judged.
    EXPECT_FALSE(h.hello_frame("not json")) << c.what;
    auto verdict = h.hello_frame(reply.dump());
    ASSERT_EQ(verdict.has_value(), c.decides) << c.what;
    if (!c.decides) continue;
    EXPECT_EQ(verdict->completed, c.completed) << c.what;
    EXPECT_EQ(verdict->pairing_request_id, c.pairing) << c.what;
    EXPECT_TRUE(logs.contains(c.line)) << c.what;
    for (auto& m : logs.messages()) EXPECT_EQ(m.find("secret-device-token-123456"), std::string::npos) << m;
  }
  test::LogCapture logs;
  Handshake h("");
  // Running out of time is itself a verdict, a failed one, and not an empty result.
  EXPECT_FALSE(h.hello_missed().completed);
  EXPECT_TRUE(logs.contains("❌ Handshake timeout"));
}

// A malformed response reads as nothing (0), but a malformed event keeps a kind of its own (3), as
// when its name is missing or is the number 7. A type that is absent, unknown or not text also
// reads as nothing.
TEST(LinkFrames, OnlyResponsesAndEventsAreRead) {
  struct Case {
    const char* text;
    size_t kind;  // index in LinkFrame: nothing, response, event, invalid event
  } cases[] = {
      {R"({"type":"res","id":"1","ok":true})", 1},
      {R"({"type":"res","id":"1","ok":false,"error":{"code":"E"}})", 0},  // error without message
      {R"({"type":"res","id":"1","ok":"yes"})", 0},
      {R"({"type":"event","event":"tick"})", 2},
      {R"({"type":"event","payload":{}})", 3},
      {R"({"type":"event","event":7})", 3},
      {R"({"type":"other"})", 0},
      {R"({"type":5})", 0},
      {R"({"event":"tick"})", 0},
      {"not json", 0},
      {"[1]", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(read_link_frame(c.text).index(), c.kind) << c.text;
}

// std::get throws std::bad_variant_access if the text does not read as a response, so callers must
// pass a well-formed res frame.
GatewayResponse response(const char* text) { return std::get<GatewayResponse>(read_link_frame(text)); }

// The ok flag decides the outcome: true gives the payload, or JSON null without one, even beside
// an error block; false gives the error's message, or "Unknown error" without one. Either way the
// entry is removed.
TEST(PendingRequests, ResponsesCompleteTheirOwnRequestOnce) {
  struct Case {
    const char* response;
    Result<json> want;
  } cases[] = {
      {R"({"type":"res","id":"r","ok":true,"payload":{"a":1}})", json{{"a", 1}}},
      {R"({"type":"res","id":"r","ok":true})", json(nullptr)},
      {R"({"type":"res","id":"r","ok":true,"payload":null})", json(nullptr)},
      {R"({"type":"res","id":"r","ok":false,"error":{"code":"E","message":"boom","details":{}}})", fail("boom")},
      {R"({"type":"res","id":"r","ok":false})", fail("Unknown error")},
      {R"({"type":"res","id":"r","ok":true,"error":{"code":"E","message":"ignored"}})", json(nullptr)},
  };
  for (const auto& c : cases) {
    test::LogCapture logs;
    PendingRequests<int> pending;
    pending.add("r", 7);
    pending.add("other", 8);
    EXPECT_FALSE(pending.complete(response(R"({"type":"res","id":"unknown","ok":true})"))) << c.response;
    auto done = pending.complete(response(c.response));
    ASSERT_TRUE(done) << c.response;
    EXPECT_EQ(done->waiter, 7);
    EXPECT_EQ(done->outcome, c.want) << c.response;
    // The error line must appear exactly when a failure is wanted. error() is read only in that
    // case; the "?" is filler for the successful ones.
    EXPECT_EQ(logs.contains("Response error: " + (c.want ? std::string("?") : c.want.error())), !c.want) << c.response;
    EXPECT_FALSE(pending.complete(response(c.response))) << "a second response for the same id";
    EXPECT_EQ(pending.size(), 1u);
  }
  PendingRequests<int> pending;
  pending.add("r", 1);
  // Forgetting drops the waiter without giving it an outcome, so a response that comes later finds
  // nobody.
  pending.forget("r");
  EXPECT_FALSE(pending.complete(response(R"({"type":"res","id":"r","ok":true})")));
  EXPECT_EQ(pending.size(), 0u);
}

// A string is trimmed, but text parts are joined as they stand: " a" and "b " give " ab ". Parts
// without a text string are skipped. A result that is blank as a whole gives nothing, as do a
// number and a bare object.
TEST(ExtractTextContent, ReadsStringsAndTextParts) {
  struct Case {
    const char* content;  // JSON, or nullptr for none
    std::optional<std::string> want;
  } cases[] = {
      {nullptr, std::nullopt},
      {R"("  word \n")", "word"},
      {R"("   ")", std::nullopt},
      {R"([{"text":" a"},{"type":"image"},{"text":"b "}])", " ab "},
      {R"([{"text":" "},{"text":"\t"}])", std::nullopt},
      {R"([{"text":5},"x",{"text":"y"}])", "y"},
      {"42", std::nullopt},
      {R"({"text":"x"})", std::nullopt},
  };
  for (const auto& c : cases) {
    std::optional<json> v;
    if (c.content) v = json::parse(c.content);
    EXPECT_EQ(extract_text_content(v ? &*v : nullptr), c.want) << (c.content ? c.content : "none");
  }
}

class ChatBookkeeping : public ::testing::Test {
 protected:
  ChatRuns<std::string> runs;
  std::vector<ChatRuns<std::string>::Completion> done;

  void chat(const char* payload) {
    // Deltas and runs without a waiter give no completion, so done grows only when a waited-for
    // run ends.
    if (auto c = runs.on_event(json::parse(payload))) done.push_back(std::move(*c));
  }
  Result<std::string> outcome() {
    // No ending, or more than one, becomes a failure naming the count, which the caller's
    // comparison then reports. The ASSERT macros of gtest cannot be used here because the function
    // returns a value.
    if (done.size() != 1) return fail("ended " + std::to_string(done.size()) + " times");
    EXPECT_EQ(done[0].waiter, "waiter of r");
    return done[0].outcome;
  }
};

// A final takes its own content first, then the buffer, then the fixed reply. "Hel" and "lo" add
// up to "Hello", while a delta with message content replaces the buffer. An empty delta still
// creates a buffer, so its final gives "" and not the fixed reply. In the same way an empty
// errorMessage is kept, and only a missing one gets the default.
TEST_F(ChatBookkeeping, RunsEndAsTheirLastEventSays) {
  struct Case {
    const char* what;
    std::vector<const char*> events;
    Result<std::string> want;
  } cases[] = {
      {"two deltas then a bare final", {R"({"runId":"r","state":"delta","delta":"Hel"})", R"({"runId":"r","state":"delta","delta":"lo"})", R"({"runId":"r","state":"final"})"}, "Hello"},
      {"final without text or buffer", {R"({"runId":"r","state":"final"})"}, "无回复"},
      {"final after an empty delta", {R"({"runId":"r","state":"delta","delta":""})", R"({"runId":"r","state":"final"})"}, ""},
      {"final text wins over the buffer", {R"({"runId":"r","state":"delta","delta":"x"})", R"({"runId":"r","state":"final","message":{"content":"final"}})"}, "final"},
      {"delta with content replaces", {R"({"runId":"r","state":"delta","delta":"x"})", R"({"runId":"r","state":"delta","message":{"content":[{"text":"whole"}]}})", R"({"runId":"r","state":"final"})"}, "whole"},
      {"error without message", {R"({"runId":"r","state":"error"})"}, fail("Chat failed")},
      {"aborted without message", {R"({"runId":"r","state":"aborted"})"}, fail("Chat aborted")},
      {"error with empty message", {R"({"runId":"r","state":"error","errorMessage":""})"}, fail("")},
      {"another run's final", {R"({"runId":"s","state":"final","message":{"content":"not ours"}})", R"({"runId":"r","state":"final"})"}, "无回复"},
  };
  for (const auto& c : cases) {
    // All cases share the fixture's runs and the id r, so leftovers would leak into the next case;
    // the two counts below check that nothing stays behind.
    done.clear();
    runs.wait_for("r", "waiter of r");
    for (auto* e : c.events) chat(e);
    EXPECT_EQ(outcome(), c.want) << c.what;
    EXPECT_EQ(runs.waiter_count(), 0u) << c.what;
    EXPECT_EQ(runs.buffer_count(), 0u) << c.what;
  }
}

// The events after the first delta are ignored for a runId that is not text, a missing runId, an
// unknown state and a missing state. Neither the waiter nor the buffered text may change.
TEST_F(ChatBookkeeping, EventsWithoutRunIdOrStateChangeNothing) {
  runs.wait_for("r", "waiter of r");
  chat(R"({"runId":"r","state":"delta","delta":"kept"})");
  chat(R"({"runId":5,"state":"final"})");
  chat(R"({"state":"final"})");
  chat(R"({"runId":"r","state":"thinking"})");
  chat(R"({"runId":"r"})");
  EXPECT_FALSE(runs.on_event(std::nullopt));
  EXPECT_EQ(runs.waiter_count(), 1u);
  EXPECT_EQ(runs.buffer(std::string("r")), "kept");

  auto failed = runs.fail_all("gone");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].waiter, "waiter of r");
  EXPECT_EQ(failed[0].outcome, fail("gone"));
  // Text is buffered even for a run nobody waits for, so fail_all has to clear the buffers whether
  // or not it finds waiters.
  chat(R"({"runId":"other","state":"delta","delta":"x"})");
  EXPECT_TRUE(runs.fail_all("again").empty());  // no waiters: buffers still cleared
  EXPECT_EQ(runs.buffer_count(), 0u);
}

TEST_F(ChatBookkeeping, AForgottenRunLeavesNothingAndItsLateFinalIsDropped) {
  runs.wait_for("r", "waiter of r");
  runs.wait_for("s", "waiter of s");
  chat(R"({"runId":"r","state":"delta","delta":"part"})");
  runs.forget("r");
  EXPECT_EQ(runs.waiter_count(), 1u);
  EXPECT_EQ(runs.buffer_count(), 0u);
  // With r forgotten, its final has no waiter to go to. The waiter of s is untouched and is ended
  // by fail_all below.
  chat(R"({"runId":"r","state":"final"})");
  EXPECT_TRUE(done.empty());
  auto failed = runs.fail_all("closed");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].waiter, "waiter of s");
}

// Frames are held from opening until the handshake completes, then sent. A failed handshake and an
// absent socket both refuse, with different errors: "of" gives "channel closed", and a following e
// turns that into "WebSocket not ready". Opening again returns to Hold from either state.
TEST(OutboundSlot, FramesWaitForTheHandshakeAndDieWithAFailedOne) {
  // 'o' socket opened, 'c' handshake completed, 'f' handshake failed, 'e' emptied (link end, disconnect).
  struct Case {
    const char* events;
    Result<OutboundSlot::Route> want;
  } cases[] = {
      {"", fail("WebSocket not ready")},
      {"o", OutboundSlot::Route::Hold},
      {"oc", OutboundSlot::Route::Send},
      {"of", fail("channel closed")},
      {"oce", fail("WebSocket not ready")},
      {"ofo", OutboundSlot::Route::Hold},
      {"oceo", OutboundSlot::Route::Hold},
      {"ofe", fail("WebSocket not ready")},
  };
  for (const auto& c : cases) {
    OutboundSlot slot;
    for (const char* e = c.events; *e; ++e) {
      if (*e == 'o') slot.opened();
      if (*e == 'c') slot.completed();
      if (*e == 'f') slot.failed();
      if (*e == 'e') slot.emptied();
    }
    EXPECT_EQ(slot.route(), c.want) << c.events;
  }

  OutboundSlot slot;
  slot.opened();
  slot.hold("1");
  slot.hold("2");
  // Completing hands back the held frames in the order they were held, so the caller can send
  // them.
  EXPECT_EQ(slot.completed(), (std::vector<std::string>{"1", "2"}));
  slot.emptied();
  slot.opened();
  slot.hold("lost");
  // Failing discards what was held, so "lost" must not turn up after the next socket's handshake.
  slot.failed();
  slot.opened();
  EXPECT_TRUE(slot.completed().empty());
}

TEST(PairingGate, OnlyOurOwnListedRequestIsApprovedOnceAtATime) {
  // A request is found by the requestId and deviceId inside an entry; the keys a and b are not
  // among the ids passed to the gate.
  const json pending = json::parse(R"({"a":{"requestId":"req-1","deviceId":"dev-1"},
                                       "b":{"requestId":"req-2","deviceId":"someone-else"}})");
  auto t0 = PairingGate::Clock::time_point{} + 1h;
  // Approval needs a device id of our own and an object with an entry holding both ids. Listed
  // req-2 is refused because its device differs, and an array is refused even with the right entry
  // in it. The last row meets every condition.
  struct Case {
    const char* what;
    const char* request_id;
    std::optional<std::string> device;
    json pending;
    bool approve;
  } refused[] = {
      {"no identity", "req-1", std::nullopt, pending, false},
      {"listed for another device", "req-2", "dev-1", pending, false},
      {"not listed", "req-3", "dev-1", pending, false},
      {"no list", "req-1", "dev-1", json::object(), false},
      {"list not an object", "req-1", "dev-1", json::array({{{"requestId", "req-1"}, {"deviceId", "dev-1"}}}), false},
      {"ours", "req-1", "dev-1", pending, true},
  };
  for (const auto& c : refused) {
    PairingGate gate;
    EXPECT_EQ(gate.start(c.request_id, c.device, c.pending, t0), c.approve) << c.what;
  }

  test::LogCapture logs;
  // The 30s run from the end of a failed approval, not from its start. It fails at t0 + 2s, so t0
  // + 31s is 29s later and refused, while t0 + 32s is exactly 30s later and allowed.
  PairingGate gate(30s);
  ASSERT_TRUE(gate.start("req-1", "dev-1", pending, t0));
  EXPECT_FALSE(gate.start("req-1", "dev-1", pending, t0 + 1s));
  EXPECT_TRUE(logs.contains("⏭️ Pair approval already in flight: req-1"));
  gate.finished("req-1", false, t0 + 2s);
  EXPECT_FALSE(gate.start("req-1", "dev-1", pending, t0 + 31s));  // failed 29 s ago
  EXPECT_TRUE(gate.start("req-1", "dev-1", pending, t0 + 32s));
  gate.finished("req-1", true, t0 + 33s);
  // A success sets no such pause: one second later the same request may start again.
  EXPECT_TRUE(gate.start("req-1", "dev-1", pending, t0 + 34s));
  EXPECT_EQ(logs.index_of("🔔 NOT_PAIRED detected, requestId: req-1"), 0);
}

}  // namespace
}  // namespace brontal::openclaw_ws
