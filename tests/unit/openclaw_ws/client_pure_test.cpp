/*
 * Checks the parts of the gateway client that need no connection: turning a missing or blank
 * session key into the default one, reading frames from JSON, and writing them back out.
 */
#include <gtest/gtest.h>

#include "openclaw_ws/client.hpp"
#include "openclaw_ws/frames.hpp"

namespace brontal::openclaw_ws {
namespace {

TEST(NormalizeSessionKey, BlankMeansTheMainSession) {
  EXPECT_EQ(OpenClawWebSocketClient::normalize_session_key(std::nullopt), "agent:main:main");
  EXPECT_EQ(OpenClawWebSocketClient::normalize_session_key(""), "agent:main:main");
  EXPECT_EQ(OpenClawWebSocketClient::normalize_session_key("  \t"), "agent:main:main");
  // Surrounding blanks are trimmed from a real key too, not just ignored when deciding that a key
  // is blank.
  EXPECT_EQ(OpenClawWebSocketClient::normalize_session_key("  agent:x:y "), "agent:x:y");
}

TEST(Frames, ReadStrictlyWithNullAsAbsent) {
  auto res = GatewayResponse::read(json::parse(R"({"type":"res","id":"1","ok":true,"payload":null,"error":null})"));
  ASSERT_TRUE(res);
  EXPECT_FALSE(res->payload);
  EXPECT_FALSE(res->error);
  // One bad part refuses the whole frame: ok must be a boolean, and an error needs its message as
  // well as its code.
  EXPECT_FALSE(GatewayResponse::read(json::parse(R"({"type":"res","id":"1","ok":"yes"})")));
  EXPECT_FALSE(GatewayResponse::read(json::parse(R"({"type":"res","id":"1","ok":false,"error":{"code":"E"}})")));
  auto err = GatewayResponse::read(json::parse(R"({"type":"res","id":"1","ok":false,"error":{"code":"E","message":"m","details":{}}})"));
  ASSERT_TRUE(err);
  EXPECT_EQ(err->error->message, "m");
  EXPECT_FALSE(GatewayEvent::read(json::parse(R"({"type":"event","payload":{}})")));

  GatewayEvent ev{"event", "tick", std::nullopt};
  EXPECT_EQ(ev.to_json().dump(), R"({"type":"event","event":"tick","payload":null})");
  // The params are given as b, a but come out as a, b, while the frame's own keys keep the order
  // type, id, method, params.
  GatewayRequest req{"req", "id-1", "chat.send", json{{"b", 1}, {"a", 2}}};
  EXPECT_EQ(req.to_text(), R"({"type":"req","id":"id-1","method":"chat.send","params":{"a":2,"b":1}})");
  EXPECT_EQ((OpenClawStatus{false, std::nullopt}).to_json().dump(), R"({"connected":false,"error":null})");
  EXPECT_EQ((OpenClawStatus{true, "x"}).to_json().dump(), R"({"connected":true,"error":"x"})");
}

}  // namespace
}  // namespace brontal::openclaw_ws
