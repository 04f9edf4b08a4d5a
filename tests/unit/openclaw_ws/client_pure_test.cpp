#include <gtest/gtest.h>

#include "openclaw_ws/client.hpp"
#include "openclaw_ws/frames.hpp"
#include "support/peer_process.hpp"

namespace brontal::openclaw_ws {
namespace {

using namespace std::chrono_literals;

TEST(NormalizeSessionKey, BlankMeansTheMainSession) {
  EXPECT_EQ(OpenClawWebSocketClient::normalize_session_key(std::nullopt), "agent:main:main");
  EXPECT_EQ(OpenClawWebSocketClient::normalize_session_key(""), "agent:main:main");
  EXPECT_EQ(OpenClawWebSocketClient::normalize_session_key("  \t"), "agent:main:main");
  EXPECT_EQ(OpenClawWebSocketClient::normalize_session_key("  agent:x:y "), "agent:x:y");
}

TEST(Frames, ReadStrictlyWithNullAsAbsent) {
  auto res = GatewayResponse::read(json::parse(R"({"type":"res","id":"1","ok":true,"payload":null,"error":null})"));
  ASSERT_TRUE(res);
  EXPECT_FALSE(res->payload);
  EXPECT_FALSE(res->error);
  EXPECT_FALSE(GatewayResponse::read(json::parse(R"({"type":"res","id":"1","ok":"yes"})")));
  EXPECT_FALSE(GatewayResponse::read(json::parse(R"({"type":"res","id":"1","ok":false,"error":{"code":"E"}})")));
  auto err = GatewayResponse::read(json::parse(R"({"type":"res","id":"1","ok":false,"error":{"code":"E","message":"m","details":{}}})"));
  ASSERT_TRUE(err);
  EXPECT_EQ(err->error->message, "m");
  EXPECT_FALSE(GatewayEvent::read(json::parse(R"({"type":"event","payload":{}})")));

  GatewayEvent ev{"event", "tick", std::nullopt};
  EXPECT_EQ(ev.to_json().dump(), R"({"type":"event","event":"tick","payload":null})");
  GatewayRequest req{"req", "id-1", "chat.send", json{{"b", 1}, {"a", 2}}};
  EXPECT_EQ(req.to_text(), R"({"type":"req","id":"id-1","method":"chat.send","params":{"a":2,"b":1}})");
  EXPECT_EQ((OpenClawStatus{false, std::nullopt}).to_json().dump(), R"({"connected":false,"error":null})");
  EXPECT_EQ((OpenClawStatus{true, "x"}).to_json().dump(), R"({"connected":true,"error":"x"})");
}

class ChatBookkeeping : public ::testing::Test {
 protected:
  Runtime rt{2, 1};
  std::shared_ptr<OpenClawWebSocketClient> client = [this] {
    auto [tx, rx] = UnboundedQueue<GatewayEvent>::make(rt.executor());
    return OpenClawWebSocketClient::create("ws://127.0.0.1:1", "", tx);
  }();

  void chat(const char* payload) { client->handle_chat_event(json::parse(payload)); }
  Result<std::string> outcome(Oneshot<Result<std::string>>::Receiver& rx) {
    auto got = test::run_on(rt, [](Oneshot<Result<std::string>>::Receiver* r) -> Task<std::optional<Result<std::string>>> {
      auto [status, v] = co_await r->recv_for(1s);
      co_return v;
    }(&rx));
    return got ? *got : fail("no outcome");
  }
};

TEST_F(ChatBookkeeping, RunsEndAsTheirLastEventSays) {
  struct Case {
    const char* what;
    std::vector<const char*> events;
    Result<std::string> want;
  } cases[] = {
      {"two deltas then a bare final", {R"({"runId":"r","state":"delta","delta":"Hel"})", R"({"runId":"r","state":"delta","delta":"lo"})", R"({"runId":"r","state":"final"})"}, "Hello"},
      {"final without text or buffer", {R"({"runId":"r","state":"final"})"}, "无回复"},
      {"final text wins over the buffer", {R"({"runId":"r","state":"delta","delta":"x"})", R"({"runId":"r","state":"final","message":{"content":"final"}})"}, "final"},
      {"delta with content replaces", {R"({"runId":"r","state":"delta","delta":"x"})", R"({"runId":"r","state":"delta","message":{"content":[{"text":"whole"}]}})", R"({"runId":"r","state":"final"})"}, "whole"},
      {"error without message", {R"({"runId":"r","state":"error"})"}, fail("Chat failed")},
      {"aborted without message", {R"({"runId":"r","state":"aborted"})"}, fail("Chat aborted")},
      {"error with empty message", {R"({"runId":"r","state":"error","errorMessage":""})"}, fail("")},
  };
  for (const auto& c : cases) {
    auto rx = client->add_chat_waiter_for_test(rt.executor(), "r");
    for (auto* e : c.events) chat(e);
    EXPECT_EQ(outcome(rx), c.want) << c.what;
    EXPECT_EQ(client->chat_waiter_count(), 0u) << c.what;
    EXPECT_EQ(client->chat_buffer_count(), 0u) << c.what;
  }
}

TEST_F(ChatBookkeeping, EventsWithoutRunIdOrStateChangeNothing) {
  auto rx = client->add_chat_waiter_for_test(rt.executor(), "r");
  chat(R"({"runId":"r","state":"delta","delta":"kept"})");
  chat(R"({"runId":5,"state":"final"})");
  chat(R"({"state":"final"})");
  chat(R"({"runId":"r","state":"thinking"})");
  chat(R"({"runId":"r"})");
  EXPECT_EQ(client->chat_waiter_count(), 1u);
  EXPECT_EQ(client->chat_buffer(std::string("r")), "kept");

  client->fail_pending_chats("gone");
  EXPECT_EQ(outcome(rx), fail("gone"));
  chat(R"({"runId":"other","state":"delta","delta":"x"})");
  client->fail_pending_chats("again");  // no waiters: buffers still cleared
  EXPECT_EQ(client->chat_buffer_count(), 0u);
}

}  // namespace
}  // namespace brontal::openclaw_ws
