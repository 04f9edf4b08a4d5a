// The backend link's rules without a socket or a clock: events go in at chosen times, and the
// actions that come out are compared as short words.
#include "websocket/link_machine.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "support/log_capture.hpp"

namespace brontal::websocket {
namespace {

using namespace std::chrono_literals;
namespace ev = link_event;
namespace act = link_action;

const link::Time t0 = link::Time() + 1000h;

// One action as a word: "connect 1", "ping 1/0", "text 1/2 {..}", "close 1", "timer +30000", ...
std::string word(const LinkAction& action) {
  return std::visit(
      [](const auto& a) -> std::string {
        using A = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<A, act::Connect>) return "connect " + std::to_string(a.connection);
        if constexpr (std::is_same_v<A, act::Read>) return "read " + std::to_string(a.connection);
        if constexpr (std::is_same_v<A, act::AbandonConnect>) return "abandon " + std::to_string(a.connection);
        if constexpr (std::is_same_v<A, act::WriteText>)
          return "text " + std::to_string(a.connection) + "/" + std::to_string(a.write) + " " + a.text;
        if constexpr (std::is_same_v<A, act::WritePing>)
          return "ping " + std::to_string(a.connection) + "/" + std::to_string(a.write);
        if constexpr (std::is_same_v<A, act::CloseConnection>) return "close " + std::to_string(a.connection);
        if constexpr (std::is_same_v<A, act::BridgeConnected>) return "bridge connected";
        if constexpr (std::is_same_v<A, act::MarkDisconnected>) return "mark " + a.reason;
        if constexpr (std::is_same_v<A, act::Deliver>) return "deliver " + a.message.dump();
        if constexpr (std::is_same_v<A, act::Release>) return "release " + std::to_string(a.cost);
        if constexpr (std::is_same_v<A, act::Requeue>) {
          std::string out = "requeue";
          for (const auto& item : a.items) out += " " + item.text;
          return out;
        }
        if constexpr (std::is_same_v<A, act::ArmTimer>) {
          if (a.at == link::kNever) return "timer off";
          return "timer +" + std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(a.at - t0).count());
        }
        if constexpr (std::is_same_v<A, act::Finish>) return "finish";
        return "?";
      },
      action);
}

OutboundItem item(std::string text) { return OutboundItem{text, text.size() + OutboundItem::kOverhead}; }

// Drives a machine at chosen times (milliseconds after t0) and keeps the words it answered.
struct Drive {
  LinkTimings timings{30s, 5s, 30s, 2, 60s};
  std::unique_ptr<LinkMachine> machine;
  Drive() { reset(); }
  void reset(std::string url = "ws://127.0.0.1:18080") {
    machine = std::make_unique<LinkMachine>(std::move(url), 1, 2, "secret-token-0123456789", timings);
  }
  std::vector<std::string> at(long ms, LinkEvent event) {
    std::vector<std::string> out;
    for (const auto& a : machine->on(std::move(event), t0 + std::chrono::milliseconds(ms))) out.push_back(word(a));
    return out;
  }
  // Started, connected and its first ping written at t0.
  void serving() {
    at(0, ev::Start{});
    at(0, ev::Opened{1});
    at(0, ev::Written{1, 0, {}});
  }
};

using Words = std::vector<std::string>;

TEST(LinkMachine, ConnectingPingsAtOnceAndDropsAfterTwoMissedPongs) {
  test::LogCapture logs;
  Drive d;
  EXPECT_EQ(d.at(0, ev::Start{}), (Words{"connect 1", "timer +30000"}));
  EXPECT_TRUE(logs.contains(
      "🔌 Connecting to Gateway WebSocket: ws://127.0.0.1:18080/ws/connect?user_id=1&device_id=2&token=secr****6789"));
  EXPECT_FALSE(d.machine->wants_outbound());
  // The first ping goes out as soon as the connection is open.
  EXPECT_EQ(d.at(10, ev::Opened{1}), (Words{"bridge connected", "read 1", "ping 1/0", "timer +30010"}));
  EXPECT_TRUE(logs.contains("🟢 Gateway WebSocket connected"));
  EXPECT_EQ(d.at(11, ev::Written{1, 0, {}}), Words{});
  EXPECT_TRUE(d.machine->wants_outbound());
  EXPECT_EQ(d.at(30'009, ev::TimerFired{}), Words{});  // early: nothing
  EXPECT_EQ(d.at(30'010, ev::TimerFired{}), (Words{"ping 1/1", "timer +60010"}));
  EXPECT_EQ(d.at(30'011, ev::Written{1, 1, {}}), Words{});
  // No pong to either ping: at the third tick the connection is dropped.
  EXPECT_EQ(d.at(60'010, ev::TimerFired{}),
            (Words{"close 1", "mark main gateway websocket disconnected", "timer off"}));
  EXPECT_TRUE(logs.contains("⚠️ Gateway WebSocket missed 2 pongs, dropping the connection"));
  // The pause follows once the bridge has taken in the end, and then the next attempt.
  EXPECT_EQ(d.at(60'020, ev::BridgeDone{}), (Words{"timer +65020"}));
  EXPECT_TRUE(logs.contains("🔄 Reconnecting Gateway WebSocket in 5 seconds..."));
  EXPECT_EQ(d.at(65'019, ev::TimerFired{}), Words{});
  EXPECT_EQ(d.at(65'020, ev::TimerFired{}), (Words{"connect 2", "timer +95020"}));
}

TEST(LinkMachine, APongKeepsTheConnection) {
  Drive d;
  d.serving();
  d.at(30'000, ev::TimerFired{});
  d.at(30'000, ev::Written{1, 1, {}});
  EXPECT_EQ(d.at(40'000, ev::FrameIn{1, {link::Frame::Kind::Pong, {}}}), Words{});
  EXPECT_EQ(d.at(60'000, ev::TimerFired{}), (Words{"ping 1/2", "timer +90000"}));
}

TEST(LinkMachine, EveryCloseEndsTheConnectionAndIsLogged) {
  struct Case {
    link::Frame frame;
    const char* log;
  } cases[] = {
      {{link::Frame::Kind::Close, {}}, "🔴 Gateway WebSocket closed by server"},
      {{link::Frame::Kind::Error, "The WebSocket frame contained illegal reserved bits"},
       "❌ Gateway WebSocket read error: The WebSocket frame contained illegal reserved bits"},
      {{link::Frame::Kind::Error, "The WebSocket message exceeded the locally configured limit"},
       "❌ Gateway WebSocket read error: The WebSocket message exceeded the locally configured limit"},
      // An error text that names the token shows it masked.
      {{link::Frame::Kind::Error, "refused secret-token-0123456789"},
       "❌ Gateway WebSocket read error: refused secr****6789"},
      {{link::Frame::Kind::Ended, {}}, "🔴 Gateway WebSocket stream ended"},
  };
  for (const auto& c : cases) {
    test::LogCapture logs;
    Drive d;
    d.serving();
    EXPECT_EQ(d.at(5, ev::FrameIn{1, c.frame}), (Words{"close 1", "mark main gateway websocket disconnected", "timer off"}))
        << c.log;
    EXPECT_TRUE(logs.contains(c.log)) << c.log;
    EXPECT_EQ(d.at(6, ev::BridgeDone{}), (Words{"timer +5006"})) << c.log;
  }
}

TEST(LinkMachine, FramesOfTheConnectionAreHandedOnAndStaleOnesDropped) {
  test::LogCapture logs;
  Drive d;
  d.serving();
  EXPECT_EQ(d.at(1, ev::FrameIn{1, {link::Frame::Kind::Text, R"({"type":"wx_command","command":"hi"})"}}),
            (Words{R"(deliver {"command":"hi","type":"wx_command"})"}));
  EXPECT_EQ(d.at(2, ev::FrameIn{1, {link::Frame::Kind::Text, "not json"}}), Words{});
  auto messages = logs.messages();
  EXPECT_TRUE(std::any_of(messages.begin(), messages.end(), [](const std::string& m) {
    return m.starts_with("⚠️ Failed to parse gateway websocket message: ");
  }));
  EXPECT_EQ(d.at(3, ev::FrameIn{1, {link::Frame::Kind::Binary, "\x01"}}), Words{});
  // What an earlier connection still delivers changes nothing.
  EXPECT_EQ(d.at(4, ev::FrameIn{0, {link::Frame::Kind::Close, {}}}), Words{});
  EXPECT_EQ(d.at(4, ev::Written{0, 7, fail("Broken pipe")}), Words{});
  EXPECT_TRUE(d.machine->wants_outbound());
}

TEST(LinkMachine, WritesGoOutSeveralAtOnceAndAFailureSendsTheRestBack) {
  test::LogCapture logs;
  Drive d;
  d.serving();
  EXPECT_EQ(d.at(1, ev::Outbound{item("a")}), (Words{"text 1/1 a"}));
  EXPECT_EQ(d.at(1, ev::Outbound{item("b")}), (Words{"text 1/2 b"}));
  EXPECT_EQ(d.at(1, ev::Outbound{item("c")}), (Words{"text 1/3 c"}));
  EXPECT_EQ(d.at(2, ev::Written{1, 1, {}}), (Words{"release 65"}));
  // "b" is lost with its write; "c" never began and goes back in front of the queue.
  EXPECT_EQ(d.at(3, ev::Written{1, 2, fail("Broken pipe")}),
            (Words{"release 65", "requeue c", "close 1", "mark main gateway websocket disconnected", "timer off"}));
  EXPECT_TRUE(logs.contains("❌ Failed to send gateway websocket message: Broken pipe"));
  // A failed ping ends the connection too.
  d.reset();
  d.serving();
  d.at(30'000, ev::TimerFired{});
  EXPECT_EQ(d.at(30'001, ev::Written{1, 1, fail("Broken pipe")}),
            (Words{"close 1", "mark main gateway websocket disconnected", "timer off"}));
  EXPECT_TRUE(logs.contains("⚠️ Failed to send gateway websocket ping"));
}

TEST(LinkMachine, AStuckWriteEndsTheConnectionAtTheWriteLimit) {
  test::LogCapture logs;
  Drive d;
  d.serving();
  EXPECT_EQ(d.at(1000, ev::Outbound{item("big")}), (Words{"text 1/1 big"}));
  // Pongs keep coming, so only the write limit can end it: 60 s after the write began.
  d.at(20'000, ev::FrameIn{1, {link::Frame::Kind::Pong, {}}});
  EXPECT_EQ(d.at(30'000, ev::TimerFired{}), (Words{"ping 1/2", "timer +60000"}));
  d.at(40'000, ev::FrameIn{1, {link::Frame::Kind::Pong, {}}});
  EXPECT_EQ(d.at(60'000, ev::TimerFired{}), (Words{"ping 1/3", "timer +61000"}));
  EXPECT_EQ(d.at(60'999, ev::TimerFired{}), Words{});
  EXPECT_EQ(d.at(61'000, ev::TimerFired{}),
            (Words{"requeue big", "close 1", "mark main gateway websocket disconnected", "timer off"}));
  EXPECT_TRUE(logs.contains("⚠️ Gateway WebSocket write not finished within 60000 ms, dropping the connection"));

  // A write that finishes restarts the limit for the next one.
  d.reset();
  d.serving();
  d.at(1000, ev::Outbound{item("a")});
  d.at(1000, ev::Outbound{item("b")});
  EXPECT_EQ(d.at(50'000, ev::Written{1, 1, {}}), (Words{"release 65", "ping 1/3", "timer +60000"}));
  d.at(55'000, ev::FrameIn{1, {link::Frame::Kind::Pong, {}}});
  auto late = d.at(61'000, ev::TimerFired{});
  EXPECT_EQ(std::count(late.begin(), late.end(), "close 1"), 0);
}

TEST(LinkMachine, TheWindowOfWritesInFlightIsBounded) {
  Drive d;
  d.serving();
  for (std::size_t i = 0; i < LinkMachine::kWindowItems; ++i) d.at(1, ev::Outbound{item("x")});
  EXPECT_FALSE(d.machine->wants_outbound());
  d.at(2, ev::Written{1, 1, {}});
  EXPECT_TRUE(d.machine->wants_outbound());
  // An item offered while no connection takes it goes back.
  Drive idle;
  EXPECT_EQ(idle.at(0, ev::Outbound{item("late")}), (Words{"requeue late"}));
}

TEST(LinkMachine, AttemptsThatFailOrNeverFinishWaitFiveSeconds) {
  test::LogCapture logs;
  Drive d;
  d.at(0, ev::Start{});
  EXPECT_EQ(d.at(20, ev::OpenFailed{1, "Connection refused"}),
            (Words{"mark main gateway websocket connect failed", "timer off"}));
  EXPECT_TRUE(logs.contains("❌ Gateway WebSocket connection error: Connection refused"));
  EXPECT_EQ(d.at(21, ev::BridgeDone{}), (Words{"timer +5021"}));
  EXPECT_EQ(d.at(5021, ev::TimerFired{}), (Words{"connect 2", "timer +35021"}));
  // The handshake limit gives the attempt up.
  EXPECT_EQ(d.at(35'021, ev::TimerFired{}),
            (Words{"abandon 2", "mark main gateway websocket connect failed", "timer off"}));
  EXPECT_TRUE(logs.contains("❌ Gateway WebSocket connection error: handshake not finished within 30000 ms"));
  d.at(35'022, ev::BridgeDone{});
  // The given-up attempt's late connection is closed, not taken.
  EXPECT_EQ(d.at(35'500, ev::Opened{2}), (Words{"close 2"}));

  // Plain ws:// to another host is refused before any connection.
  d.reset("ws://backend.example");
  EXPECT_EQ(d.at(0, ev::Start{}), (Words{"mark main gateway websocket connect failed"}));
  for (const auto& m : logs.messages()) EXPECT_EQ(m.find("secret-token-0123456789"), std::string::npos) << m;
}

TEST(LinkMachine, AStopEndsTheLoopInEveryPhase) {
  struct Case {
    const char* phase;
    std::function<void(Drive&)> reach;
    Words stop;        // the answer to Stop
    Words after_mark;  // the answer to BridgeDone, when the stop told the bridge
  };
  const std::vector<Case> cases = {
      {"before the start", [](Drive&) {}, {"finish"}, {}},
      {"connecting", [](Drive& d) { d.at(0, ev::Start{}); },
       {"abandon 1", "mark main gateway websocket connect failed", "timer off"}, {"finish"}},
      {"serving", [](Drive& d) { d.serving(); },
       {"close 1", "mark main gateway websocket disconnected", "timer off"}, {"finish"}},
      {"telling the bridge",
       [](Drive& d) {
         d.serving();
         d.at(1, ev::FrameIn{1, {link::Frame::Kind::Close, {}}});
       },
       {}, {"finish"}},
      {"pausing",
       [](Drive& d) {
         d.serving();
         d.at(1, ev::FrameIn{1, {link::Frame::Kind::Close, {}}});
         d.at(2, ev::BridgeDone{});
       },
       {"finish", "timer off"}, {}},
  };
  for (const auto& c : cases) {
    test::LogCapture logs;
    Drive d;
    c.reach(d);
    EXPECT_EQ(d.at(100, ev::Stop{}), c.stop) << c.phase;
    if (!c.after_mark.empty()) EXPECT_EQ(d.at(101, ev::BridgeDone{}), c.after_mark) << c.phase;
    EXPECT_TRUE(d.machine->finished()) << c.phase;
    EXPECT_TRUE(logs.contains("🔌 Gateway WebSocket stopped")) << c.phase;
    // Nothing more after the end.
    EXPECT_EQ(d.at(200'000, ev::TimerFired{}), Words{}) << c.phase;
    EXPECT_EQ(d.at(200'000, ev::Start{}), Words{}) << c.phase;
  }
}

}  // namespace
}  // namespace brontal::websocket
