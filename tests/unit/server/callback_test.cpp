// The callback endpoint's answers from request to response, and what it relays.
#include <gtest/gtest.h>

#include "server/callback.hpp"
#include "support/run_task.hpp"
#include "unit/server/relay_queues.hpp"

namespace brontal::server {
namespace {

class Callback : public test::RelayTest {
 protected:
  Callback() : RelayTest(2) {}
  ServerState state;

  void SetUp() override {
    RelayTest::SetUp();
    state = relay.senders(rt);
  }

  // A head that passes every check: right method, path and host with port, no Origin, a JSON
  // content type and no declared length. Rows that test a refusal change one of these at a time.
  static RequestHead post(std::string content_type = "application/json") {
    return {"POST", "/callback", "127.0.0.1:30889", false, std::move(content_type), std::nullopt};
  }
  // Stands in for a body that was read completely, with neither too_long nor error set.
  Response answer(const RequestHead& head, std::string body) {
    BodyRead read;
    read.text = std::move(body);
    return respond(state, head, read, kCallbackPort);
  }
};

// Starts the 422 texts, which are for bodies that are valid JSON but do not fit the expected
// types.
constexpr const char* kDeserialize = "Failed to deserialize the JSON body into the target type: ";

TEST_F(Callback, StatusesAndTextsOfRefusedRequests) {
  struct Case {
    const char* what;
    RequestHead head;
    std::string body;
    unsigned status;
    std::string text;  // the whole body, or its start when it ends in "…"
  };
  auto with = [](auto change) {
    RequestHead h = post();
    change(h);
    return h;
  };
  const std::string ok = R"({"status":"ok"})";
  const std::string ctype = "Expected request with `Content-Type: application/json`";
  const std::vector<Case> cases = {
      {"minimal", post(), R"({"account_id":"a","messages":[]})", 200, ok},
      {"json with charset", post("application/json; charset=utf-8"), R"({"account_id":"a","messages":[]})", 200, ok},
      {"upper-case type", post("Application/JSON"), R"({"account_id":"a","messages":[]})", 200, ok},
      {"+json subtype", post("application/problem+json"), R"({"account_id":"a","messages":[]})", 200, ok},
      {"array form", post(), R"(["a",[["t","u",null,null,null,null]]])", 200, ok},
      {"text/plain", post("text/plain"), R"({"account_id":"a","messages":[]})", 415, ctype},
      {"json-ish text", post("text/json"), "{}", 415, ctype},
      {"no content type", with([](RequestHead& h) { h.content_type.reset(); }), "{}", 415, ctype},
      {"not json", post(), "{", 400, "Failed to parse the request body as JSON: …"},
      {"trailing text", post(), R"({"account_id":"a","messages":[]} 1)", 400, "Failed to parse the request body as JSON: …"},
      {"callback array too long", post(), R"(["a",[],3])", 400, "Failed to parse the request body as JSON: …"},
      {"message array too long", post(), R"(["a",[["t","u",null,null,null,null,1]]])", 400,
       "Failed to parse the request body as JSON: …"},
      {"no account", post(), R"({"messages":[]})", 422, std::string(kDeserialize) + "missing field `account_id`"},
      {"no messages", post(), R"({"account_id":"a"})", 422, std::string(kDeserialize) + "missing field `messages`"},
      {"null account", post(), R"({"account_id":null,"messages":[]})", 422,
       std::string(kDeserialize) + "account_id: invalid type: null, expected a string"},
      {"messages not a list", post(), R"({"account_id":"a","messages":{}})", 422,
       std::string(kDeserialize) + "messages: invalid type: map, expected a sequence"},
      {"message without to", post(), R"({"account_id":"a","messages":[{"type":"t"},{"type":"t","to":"u"}]})", 422,
       std::string(kDeserialize) + "messages[0]: missing field `to`"},
      {"mistyped optional", post(), R"({"account_id":"a","messages":[{"type":"t","to":"u","text":5}]})", 422,
       std::string(kDeserialize) + "messages[0].text: invalid type: integer `5`, expected a string"},
      {"message not a record", post(), R"({"account_id":"a","messages":[5]})", 422,
       std::string(kDeserialize) + "messages[0]: invalid type: integer `5`, expected struct OpenClawMessage"},
      {"repeated key", post(), R"({"account_id":"a","messages":[],"account_id":"b"})", 422,
       std::string(kDeserialize) + "duplicate field `account_id`"},
      {"short callback array", post(), R"(["a"])", 422,
       std::string(kDeserialize) + "invalid length 1, expected struct OpenClawCallback with 2 elements"},
      {"short message array", post(), R"(["a",[["t","u"]]])", 422,
       std::string(kDeserialize) + "messages[0]: invalid length 2, expected struct OpenClawMessage with 6 elements"},
      {"other path", with([](RequestHead& h) { h.target = "/callbacks"; }), "{}", 404, ""},
      {"query on the path", with([](RequestHead& h) { h.target = "/callback?x=1"; }),
       R"({"account_id":"a","messages":[]})", 200, ok},
      {"GET", with([](RequestHead& h) { h.method = "GET"; }), "", 405, ""},
      {"Origin", with([](RequestHead& h) { h.has_origin = true; }), "{}", 403, ""},
      {"rebound host", with([](RequestHead& h) { h.host = "evil.example:30889"; }), "{}", 403, ""},
      {"other port", with([](RequestHead& h) { h.host = "127.0.0.1:80"; }), "{}", 403, ""},
      {"no host", with([](RequestHead& h) { h.host.reset(); }), "{}", 403, ""},
      {"localhost", with([](RequestHead& h) { h.host = "LocalHost:30889"; }), R"({"account_id":"a","messages":[]})",
       200, ok},
      {"declared length over the limit", with([](RequestHead& h) { h.content_length = kBodyLimit + 1; }), "", 413,
       "Failed to buffer the request body: length limit exceeded"},
      {"two Host headers", with([](RequestHead& h) { h.host_repeated = true; }), "{}", 400,
       "Bad request: more than one Host header"},
      {"unframed body", with([](RequestHead& h) { h.unframed_body = true; }), "{}", 400,
       "Bad request: a transfer coding other than chunked"},
  };
  for (const auto& c : cases) {
    auto r = answer(c.head, c.body);
    EXPECT_EQ(r.status, c.status) << c.what << ": " << r.body;
    if (c.text.ends_with("…")) {
      EXPECT_TRUE(r.body.starts_with(c.text.substr(0, c.text.size() - 3))) << c.what << ": " << r.body;
    } else {
      EXPECT_EQ(r.body, c.text) << c.what;
    }
    if (c.status == 405) EXPECT_EQ(r.allow, "POST");
    if (c.status >= 400 && !r.body.empty()) EXPECT_EQ(r.content_type, "text/plain; charset=utf-8") << c.what;
    if (c.status == 200) EXPECT_EQ(r.content_type, "application/json");
  }
  // Only the accepted bodies were relayed, and only the array form carried a message.
  EXPECT_EQ(backend->drain().size(), 1u);
}

TEST_F(Callback, BodiesAtAndOverTheLimit) {
  // The fixed text is 39 bytes, 37 before the filler and 2 after it, so the body is exactly
  // kBodyLimit long. The unknown member "x" is ignored and serves only as padding.
  std::string at = R"({"account_id":"a","messages":[],"x":")" + std::string(kBodyLimit - 39, 'y') + "\"}";
  ASSERT_EQ(at.size(), kBodyLimit);
  EXPECT_EQ(answer(post(), at).status, 200u);
  // One trailing space would not matter to the JSON, so the 413 can only come from the length.
  EXPECT_EQ(answer(post(), at + " ").status, 413u);
  BodyRead cut;
  // The flag is enough for the refusal, even though no text was kept. The wording is the same as
  // for a declared length over the limit.
  cut.too_long = true;
  EXPECT_EQ(respond(state, post(), cut, kCallbackPort).body, "Failed to buffer the request body: length limit exceeded");
  BodyRead broken;
  // A failed read gives 400 and not 413, with the reader's message appended to the common prefix.
  broken.error = "partial message";
  auto r = respond(state, post(), broken, kCallbackPort);
  EXPECT_EQ(r.status, 400u);
  EXPECT_EQ(r.body, "Failed to buffer the request body: partial message");
}

TEST_F(Callback, EachMessageGoesToTheBackendThenTheInterfaceInListOrder) {
  auto r = answer(post(), R"({"account_id":"a","messages":[{"type":"text","to":"u","extra":1},
      {"type":"image","to":"v","replyTo":"r","text":"t","mediaUrl":"m","mediaType":"image/png"}]})");
  ASSERT_EQ(r.status, 200u);
  EXPECT_TRUE(logs.contains("📨 Received OpenClaw callback: 2 messages"));
  auto sent = backend->drain();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].text,
            R"({"type":"openclaw_response","payload":{"mediaType":null,"mediaUrl":null,"replyTo":null,"text":null,"to":"u","type":"text"}})");
  EXPECT_EQ(sent[1].text,
            R"({"type":"openclaw_response","payload":{"mediaType":"image/png","mediaUrl":"m","replyTo":"r","text":"t","to":"v","type":"image"}})");
  auto shown = frontend_rx.drain();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_NE(shown[0].id, shown[1].id);
  EXPECT_EQ(shown[1].payload["to"], "v");
  // The queue keeps the frame's text only: the same message went both ways.
  EXPECT_EQ(sent[0].text, websocket::outbound_text(websocket::GatewayOutboundMessage::gateway(shown[0])));
}

TEST_F(Callback, ACallbackTheBackendQueueDoesNotTakeWholeIsRelayedNowhere) {
  const std::string two = R"({"account_id":"a","messages":[{"type":"t","to":"u"},{"type":"t","to":"v"}]})";
  struct Case {
    const char* what;
    std::size_t byte_limit;  // of the backend queue
    bool close;
    std::string error;
    std::string logged;
  } cases[] = {
      // Room for one of the two frames only.
      {"full", 300, false, "the backend link's queue is full", "❌ Failed to send to WebSocket: outbound queue full"},
      {"closed", websocket::OutboundQueue::kDefaultByteLimit, true, "the backend link is not running",
       "❌ Failed to send to WebSocket: channel closed"},
  };
  for (const auto& c : cases) {
    state = relay.senders(rt, c.byte_limit);
    if (c.close) backend->close();
    auto r = answer(post(), two);
    EXPECT_EQ(r.status, 503u) << c.what;
    EXPECT_EQ(r.content_type, "application/json") << c.what;
    EXPECT_EQ(r.body, R"({"status":"error","error":")" + c.error + R"("})") << c.what;
    EXPECT_TRUE(logs.contains(c.logged)) << c.what;
    EXPECT_TRUE(backend->drain().empty()) << c.what;
    EXPECT_TRUE(frontend_rx.drain().empty()) << c.what;
  }
  // The same callback fits a queue with room for both.
  state = relay.senders(rt);
  EXPECT_EQ(answer(post(), two).status, 200u);
  EXPECT_EQ(backend->drain().size(), 2u);
}

TEST_F(Callback, AClosedInterfaceQueueCostsOnlyItsCopy) {
  frontend_rx.close();
  auto r = answer(post(), R"({"account_id":"a","messages":[{"type":"t","to":"u"}]})");
  EXPECT_EQ(r.status, 200u);
  EXPECT_TRUE(logs.contains("❌ Failed to send to frontend: channel closed"));
  EXPECT_EQ(backend->drain().size(), 1u);
}

class RecordingEmitter final : public EventEmitter {
 public:
  // Stores the payload as text, so the order of its members can be compared as well.
  void emit(const std::string& event, const ordered_json& payload) override {
    events.emplace_back(event, to_compact_text(payload));
  }
  std::vector<std::pair<std::string, std::string>> events;
};

TEST_F(Callback, TheForwarderEmitsRelayedMessagesAndEndsWithItsLastSender) {
  auto [tx, rx] = FrontendQueue::make(rt.executor());
  auto emitter = std::make_shared<RecordingEmitter>();
  websocket::GatewayMessage relayed{"id-1", "openclaw_response", json{{"to", "u"}}, 7};
  websocket::GatewayMessage other{"id-2", "something_else", json{}, 8};
  tx.send(relayed);
  tx.send(other);
  tx.reset();
  auto forwarding = forward_to_frontend(emitter, std::move(rx));
  brontal::test::run_on(rt, [](Task<void> t) -> Task<int> {
    co_await std::move(t);
    co_return 0;
  }(std::move(forwarding)));
  ASSERT_EQ(emitter->events.size(), 1u);
  EXPECT_EQ(emitter->events[0].first, "openclaw-response");
  EXPECT_EQ(emitter->events[0].second, R"({"id":"id-1","msg_type":"openclaw_response","payload":{"to":"u"},"timestamp":7})");
}

}  // namespace
}  // namespace brontal::server
