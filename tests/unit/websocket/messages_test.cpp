// The link's address, the frames it writes, and the command relay's reading and replies.
#include <gtest/gtest.h>

#include <mutex>

#include "support/log_capture.hpp"
#include "support/run_task.hpp"
#include "websocket/link_address.hpp"
#include "websocket/messages.hpp"
#include "websocket/relay.hpp"

namespace brontal::websocket {
namespace {

using namespace std::chrono_literals;

// Letters, digits and - . _ ~ stay as they are, and other characters become one %XX per UTF-8
// byte, so 令 turns into three. The base is not tidied: its trailing slash gives a double slash in
// the address.
TEST(LinkAddress, TokensArePercentEncodedAndTheBaseIsTakenAsGiven) {
  struct Case {
    const char* base;
    const char* token;
    const char* address;
  };
  const Case cases[] = {
      {"ws://127.0.0.1:18080", "tk", "ws://127.0.0.1:18080/ws/connect?user_id=1&device_id=2&token=tk"},
      {"wss://b.example/", "eyJhbGciOi.J9-_~x", "wss://b.example//ws/connect?user_id=1&device_id=2&token=eyJhbGciOi.J9-_~x"},
      {"wss://b.example", "a+b/c=&d e", "wss://b.example/ws/connect?user_id=1&device_id=2&token=a%2Bb%2Fc%3D%26d%20e"},
      {"wss://b.example", "令", "wss://b.example/ws/connect?user_id=1&device_id=2&token=%E4%BB%A4"},
  };
  for (const auto& c : cases) EXPECT_EQ(build_link_address(c.base, 1, 2, c.token), c.address) << c.token;
  // The largest 64-bit unsigned id must appear in full, without a sign. An empty token still
  // leaves its parameter in the address.
  EXPECT_EQ(build_link_address("ws://h", 18446744073709551615u, 0, ""),
            "ws://h/ws/connect?user_id=18446744073709551615&device_id=0&token=");
}

TEST(LinkAddress, PlainWsIsTakenOnlyForThisMachine) {
  const std::pair<const char*, bool> cases[] = {
      {"ws://127.0.0.1:18080/ws/connect?token=x", true},
      {"ws://127.8.9.10/ws/connect", true},
      {"ws://localhost:18080/ws/connect", true},
      {"ws://LOCALHOST/ws/connect", true},
      {"ws://[::1]:18080/ws/connect", true},
      {"ws://user@127.0.0.1/ws/connect", true},
      {"wss://backend.example/ws/connect", true},
      {"ws://backend.example/ws/connect", false},
      {"ws://127.0.0.1.evil.example/ws/connect", false},
      {"ws://127.0.0/ws/connect", false},
      {"ws://localhost.evil.example/ws/connect", false},
      {"ws://evil.example?h=127.0.0.1/ws/connect", false},
      {"ws://127.0.0.1@evil.example/ws/connect", false},
      {"http://127.0.0.1/ws/connect", false},
      // Schemes are case-insensitive.
      {"WS://127.0.0.1:18080/ws/connect", true},
      {"Ws://localhost/ws/connect", true},
      {"WSS://backend.example/ws/connect", true},
      {"WS://backend.example/ws/connect", false},
  };
  for (const auto& [address, ok] : cases) EXPECT_EQ(check_link_scheme(address).has_value(), ok) << address;
}

// This 20-character token keeps its first and last four characters, a+b/ and cdef. The
// percent-encoded copy is replaced by the same masked text as the raw one. The short token tk is
// hidden completely.
TEST(LinkAddress, EveryCopyOfTheTokenIsMaskedInErrorTexts) {
  EXPECT_EQ(redact_token("bad ws://h/?token=a+b/0123456789abcdef and a%2Bb%2F0123456789abcdef",
                         "a+b/0123456789abcdef"),
            "bad ws://h/?token=a+b/****cdef and a+b/****cdef");
  // An empty token would match at every position, so the text has to come back unchanged.
  EXPECT_EQ(redact_token("no token here", ""), "no token here");
  EXPECT_EQ(masked_link_address("ws://h", 1, 2, "tk"), "ws://h/ws/connect?user_id=1&device_id=2&token=****");
}

TEST(OutboundText, RawItemsAreSentAsTheyAreAndRelayedOnesInTheirEnvelope) {
  auto message = make_gateway_message("openclaw_response", json{{"to", "u"}, {"text", nullptr}});
  EXPECT_EQ(message.id.size(), 36u);
  EXPECT_NE(message.id, make_gateway_message("x", nullptr).id);
  // Allows two seconds between creating the message and reading the clock here.
  EXPECT_NEAR(static_cast<double>(message.timestamp), static_cast<double>(std::time(nullptr)), 2.0);
  // The envelope carries just type and payload, although the message also has an id and a
  // timestamp. Keys come out in alphabetical order, so text precedes to, and a null value is kept.
  EXPECT_EQ(outbound_text(GatewayOutboundMessage::gateway(message)),
            R"({"type":"openclaw_response","payload":{"text":null,"to":"u"}})");
  EXPECT_EQ(outbound_text(GatewayOutboundMessage::raw(json{{"type", "wx_reply"}, {"message_id", 1}, {"result", "好"}})),
            R"({"message_id":1,"result":"好","type":"wx_reply"})");
  auto event = to_json(message);
  std::vector<std::string> keys;
  for (auto it = event.begin(); it != event.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "msg_type", "payload", "timestamp"}));
}

// An item costs its text length plus 64, and the queue holds at most 1000 in all. The steps below
// share one queue, so each figure depends on the steps before it.
TEST(OutboundQueue, ItemsCountUntilReleasedAndWhatDoesNotFitIsRefused) {
  Runtime rt{1, 1};
  auto item = [](std::size_t bytes) { return OutboundItem{std::string(bytes, 'x'), bytes + OutboundItem::kOverhead}; };
  auto raw = [](int n) { return GatewayOutboundMessage::raw(json{{"n", n}}); };
  OutboundQueue q(rt.executor(), 1000);
  EXPECT_EQ(item(100).cost, 164u);
  // Each item costs 464, which makes 928 together and leaves 72.
  EXPECT_TRUE(q.push({item(400), item(400)}).has_value());
  EXPECT_EQ(q.bytes(), 928u);
  // All or none: a batch that does not fit leaves the queue as it was.
  EXPECT_EQ(q.push({item(1), item(100)}), std::unexpected(SendRefusal::Full));
  EXPECT_EQ(q.bytes(), 928u);
  // 8 + 64 = 72 fills the queue to exactly 1000. After that even an empty text is refused, because
  // it still costs 64.
  EXPECT_TRUE(q.push({item(8)}).has_value());  // exactly at the bound
  EXPECT_EQ(q.push({item(0)}), std::unexpected(SendRefusal::Full));
  // Taken out, an item still counts until the loop releases it; put back, it keeps its place.
  auto first = q.pop();
  ASSERT_TRUE(first);
  EXPECT_EQ(q.bytes(), 1000u);
  q.push_front({std::move(*first)});
  // The 400-character item comes out again ahead of the others, so putting it back restored its
  // place at the front.
  EXPECT_EQ(q.pop()->text.size(), 400u);
  // Frees the cost of one 400-character item, taking the total to 536. The next push of 464 then
  // fits exactly.
  q.release(464);
  EXPECT_TRUE(q.push({item(400)}).has_value());
  EXPECT_EQ(describe(SendRefusal::Full), "outbound queue full");
  q.close();
  // The queue is still full here, so a closed queue reports Closed in preference to Full.
  EXPECT_EQ(q.push({item(1)}), std::unexpected(SendRefusal::Closed));
  EXPECT_EQ(describe(SendRefusal::Closed), "channel closed");

  // The senders: one message, or a batch that goes all or none.
  auto shared = std::make_shared<OutboundQueue>(rt.executor(), 2 * (7 + OutboundItem::kOverhead));
  OutboundSender tx(shared);
  EXPECT_TRUE(tx.send(raw(1)).has_value());
  // One message is in already, so two more would need 213 of 142. The batch is refused whole, and
  // a batch of one then still fits.
  EXPECT_EQ(tx.send_all({raw(2), raw(3)}), std::unexpected(SendRefusal::Full));
  EXPECT_TRUE(tx.send_all({raw(2)}).has_value());
  auto texts = shared->drain();
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0].text, R"({"n":1})");
  EXPECT_EQ(texts[1].text, R"({"n":2})");
  EXPECT_EQ(shared->bytes(), 0u);
  // A default-constructed sender has no queue behind it and answers as if the queue were closed.
  EXPECT_EQ(OutboundSender().send(raw(1)), std::unexpected(SendRefusal::Closed));
}

// The type is compared with case, and the command must be a string but may be empty. A message_id
// that is not an unsigned integer, such as -1, 1.5 or "7", does not stop the relay; the id is
// simply left out.
TEST(CommandMessages, OnlyTheTwoCommandTypesWithATextCommandStartARelay) {
  struct Case {
    const char* text;
    bool relayed;
    CommandKind kind;
    std::optional<std::uint64_t> id;
  };
  const Case cases[] = {
      {R"({"type":"wx_command","command":"hi","message_id":7})", true, CommandKind::Wx, 7},
      {R"({"type":"siri_command","command":"","message_id":18446744073709551615})", true, CommandKind::Siri,
       18446744073709551615u},
      {R"({"type":"wx_command","command":"hi","message_id":-1})", true, CommandKind::Wx, std::nullopt},
      {R"({"type":"wx_command","command":"hi","message_id":1.5})", true, CommandKind::Wx, std::nullopt},
      {R"({"type":"wx_command","command":"hi","message_id":"7"})", true, CommandKind::Wx, std::nullopt},
      {R"({"type":"wx_command","command":"hi"})", true, CommandKind::Wx, std::nullopt},
      {R"({"type":"wx_command","message_id":7})", false, {}, {}},
      {R"({"type":"wx_command","command":5})", false, {}, {}},
      {R"({"type":"WX_COMMAND","command":"hi"})", false, {}, {}},
      {R"({"type":"worker_node_hello","command":"hi"})", false, {}, {}},
      {R"({"command":"hi"})", false, {}, {}},
      {R"(["wx_command","hi"])", false, {}, {}},
  };
  for (const auto& c : cases) {
    auto parsed = parse_command_message(json::parse(c.text));
    ASSERT_EQ(parsed.has_value(), c.relayed) << c.text;
    if (!parsed) continue;
    EXPECT_EQ(parsed->kind, c.kind) << c.text;
    EXPECT_EQ(parsed->message_id, c.id) << c.text;
  }
  // A command without an id is answered with a null message_id, so the key is present in the reply
  // either way.
  EXPECT_EQ(to_compact_text(build_command_reply(CommandKind::Siri, std::nullopt, "ok")),
            R"({"message_id":null,"result":"ok","type":"siri_reply"})");
}

// A gateway client that connects after a number of status checks and answers with a script.
class ScriptedChat final : public ChatTurns {
 public:
  // connected_after is the number of checks that answer no: 0 connects on the first check, and 49
  // on the fiftieth.
  ScriptedChat(int connected_after, Result<std::string> reply) : connected_after_(connected_after), reply_(reply) {}
  bool connected() const override { return ++checks_ > connected_after_; }
  AsyncResult<std::string> send_chat_and_wait(std::string message, std::chrono::seconds limit) override {
    sent.push_back(message);
    limit_seen = limit;
    co_return reply_;
  }
  // connected() is const in the interface but has to count its calls, hence mutable.
  mutable int checks_ = 0;
  std::vector<std::string> sent;
  std::chrono::seconds limit_seen{0};

 private:
  int connected_after_;
  Result<std::string> reply_;
};

class Relay : public ::testing::Test {
 protected:
  test::LogCapture logs;
  Runtime rt{2, 1};
  void SetUp() override { Runtime::set_current(&rt); }
  void TearDown() override { Runtime::set_current(nullptr); }
};

TEST_F(Relay, ForwardingWaitsForTheClientThenRunsOneTurnInTheMainSession) {
  // Allows 50 checks, 1 ms apart. A client that connects on the fiftieth check is still used,
  // while one that needs a fifty-first gives the not connected error and no turn is sent.
  RelayTimings quick{50, 1ms, 120s};
  struct Case {
    int connected_after;
    Result<std::string> reply;
    Result<std::string> want;
    size_t turns;
  };
  const std::vector<Case> cases = {
      {0, std::string("答"), std::string("答"), 1},
      {49, std::string("late"), std::string("late"), 1},
      {50, std::string("never"), fail("OpenClaw WebSocket not connected"), 0},
      {0, fail("Chat response timeout"), fail("OpenClaw WS chat failed: Chat response timeout"), 1},
  };
  for (const auto& c : cases) {
    ScriptedChat chat(c.connected_after, c.reply);
    auto got = test::run_on(rt, forward_to_openclaw(chat, std::string("cmd"), quick));
    EXPECT_EQ(got, c.want) << c.connected_after;
    EXPECT_EQ(chat.sent.size(), c.turns);
    // The limit is recorded only when a turn runs, so the case without one has nothing to compare.
    if (c.turns) EXPECT_EQ(chat.limit_seen, 120s);
  }
}

TEST_F(Relay, ASuccessQueuesTheReplyAndAFailureOnlyLogs) {
  auto queue = std::make_shared<OutboundQueue>(rt.executor());
  RelayTimings quick{3, 1ms, 120s};
  auto ok = std::make_shared<ScriptedChat>(0, std::string("done"));
  auto bad = std::make_shared<ScriptedChat>(0, fail("Chat failed"));
  // Captures queue by reference, so the calls after the queue is replaced below send into the new
  // one.
  auto relay = [&](std::shared_ptr<ChatTurns> chat, CommandMessage command) {
    auto task = relay_command(std::move(chat), std::move(command), OutboundSender(queue), quick);
    // The relay returns nothing, so a small coroutine awaits it and returns 0 as a value for
    // run_on. The task is passed as a parameter and so lives in the coroutine's own frame.
    test::run_on(rt, [](Task<void> t) -> Task<int> {
      co_await std::move(t);
      co_return 0;
    }(std::move(task)));
  };
  relay(ok, {CommandKind::Wx, "a", 5});
  relay(bad, {CommandKind::Siri, "b", 6});
  auto items = queue->drain();
  // Two commands ran but one item is queued: the failed turn sends no reply to the backend and
  // leaves just the log line.
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].text, R"({"message_id":5,"result":"done","type":"wx_reply"})");
  EXPECT_TRUE(logs.contains("❌ Failed to forward Siri command to OpenClaw: OpenClaw WS chat failed: Chat failed"));

  // A reply that does not fit is not sent, and the refusal is logged.
  queue = std::make_shared<OutboundQueue>(rt.executor(), 10);
  // A bound of 10 is below the fixed cost of 64 per item, so no reply can fit, whatever its
  // length.
  relay(ok, {CommandKind::Wx, "c", 7});
  EXPECT_TRUE(queue->drain().empty());
  EXPECT_TRUE(logs.contains("❌ Failed to send the WX reply to the backend: outbound queue full"));
}

}  // namespace
}  // namespace brontal::websocket
