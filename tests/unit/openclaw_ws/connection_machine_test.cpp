// The gateway client's connection task without a socket or a clock: events go in at chosen
// times, and the actions that come out are compared as short words.
#include "openclaw_ws/connection_machine.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "support/log_capture.hpp"

namespace brontal::openclaw_ws {
namespace {

using namespace std::chrono_literals;
namespace ev = conn_event;
namespace act = conn_action;
using Kind = link::Frame::Kind;

// The zero of all times in these tests. It lies well away from a default link::Time(), so a
// deadline left unset would show as a huge negative offset instead of passing for +0.
const link::Time t0 = link::Time() + 1000h;

std::string at_text(link::Time t) {
  // Handled before the subtraction, which would turn this marker into a meaningless number.
  if (t == link::kNever) return "never";
  return "+" + std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(t - t0).count());
}

// Turns one action into the short text that the tests compare. Deadlines are shown relative to t0,
// so `Read` until t0 + 3010 ms becomes "read +3010". `if constexpr` is needed because each branch
// uses members that only its own action type has.
std::string word(const ConnAction& action) {
  return std::visit(
      [](const auto& a) -> std::string {
        using A = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<A, act::Pause>) return "pause " + at_text(a.until);
        if constexpr (std::is_same_v<A, act::Connect>) return "connect " + at_text(a.until);
        if constexpr (std::is_same_v<A, act::CheckListener>) return "check";
        if constexpr (std::is_same_v<A, act::Read>) return "read " + at_text(a.until);
        if constexpr (std::is_same_v<A, act::Wait>) return "wait " + at_text(a.until);
        if constexpr (std::is_same_v<A, act::Build>) return "build";
        if constexpr (std::is_same_v<A, act::WriteConnect>) return "write connect";
        if constexpr (std::is_same_v<A, act::Finish>) return "finish";
        if constexpr (std::is_same_v<A, act::TakeLink>) return "take";
        if constexpr (std::is_same_v<A, act::CloseLink>) return "close";
        if constexpr (std::is_same_v<A, act::SetStatus>)
          return std::string("status ") + (a.status.connected ? "up" : "down") +
                 (a.status.error ? " " + *a.status.error : "");
        if constexpr (std::is_same_v<A, act::FailChats>) return "fail chats: " + a.reason;
        if constexpr (std::is_same_v<A, act::Slot>) {
          switch (a.change) {
            case act::Slot::Change::Opened: return "slot opened";
            case act::Slot::Change::Completed: return "slot completed";
            case act::Slot::Change::Failed: return "slot failed";
            case act::Slot::Change::Emptied: return "slot emptied";
          }
        }
        if constexpr (std::is_same_v<A, act::StartPairing>) return "pair " + a.request_id;
        if constexpr (std::is_same_v<A, act::HandleText>) return "handle " + a.text;
        if constexpr (std::is_same_v<A, act::SendPing>) return "ping";
        // An action without a branch above still compiles and shows as "?", which then fails the
        // comparison in the test that meets it.
        return "?";
      },
      action);
}

using Words = std::vector<std::string>;

link::Frame text(std::string t) { return {Kind::Text, std::move(t)}; }
const char* kChallenge = R"({"type":"event","event":"connect.challenge","payload":{"nonce":"n-1"}})";

// Plays the part of the task that owns the machine: it hands in events with a time in milliseconds
// after t0 and returns the resulting actions as words. `connect_id` must hold the id of the last
// built frame before reply() is used; sent() stores it, and a test that builds the frame itself
// must do so too.
struct Drive {
  ClientTimings timings;
  std::unique_ptr<ConnectionMachine> machine;
  explicit Drive(bool check_listener = false) {
    timings.backoff = Backoff::gateway_steps();
    // The expected deadlines follow from these limits: an open started at 0 ends at +5000, and a
    // link opened at 10 waits for its challenge until +3010.
    timings.open_limit = 5s;
    timings.challenge_wait = 3s;
    timings.hello_wait = 5s;
    timings.ping_interval = 30s;
    // Created last, since the machine is given the timings as they are at this moment.
    machine = std::make_unique<ConnectionMachine>("ws://127.0.0.1:18889", timings, check_listener);
  }
  Words at(long ms, ConnEvent event) {
    Words out;
    for (const auto& a : machine->on(std::move(event), t0 + std::chrono::milliseconds(ms))) out.push_back(word(a));
    return out;
  }
  // The reply to the "connect" that the role built last.
  std::string reply(bool ok, const std::string& rest = "") {
    // `rest` goes in just before the closing brace, so it must be empty or begin with a comma, as
    // in `,"error":{...}`.
    return R"({"type":"res","id":")" + connect_id + R"(","ok":)" + (ok ? "true" : "false") + rest + "}";
  }
  // Through the challenge and the send of "connect", at `ms`.
  void sent(long ms) {
    // The order follows the machine's own requests: the challenge makes it ask for "build", the
    // built frame for "write connect", and the empty Written reports a successful send, which
    // starts the wait for the reply.
    at(ms, ev::FrameIn{text(kChallenge)});
    auto frame = machine->role()->connect_frame(nullptr, 1);
    // A reply counts only if it carries the id of this request.
    connect_id = frame.request_id;
    at(ms, ev::Built{frame});
    at(ms, ev::Written{{}});
  }
  std::string connect_id;
};

TEST(ConnectionMachine, ALinkFromTheOpenThroughTheHandshakeToItsEnd) {
  test::LogCapture logs;
  Drive d;
  // The first attempt starts at once, bounded by the open limit.
  EXPECT_EQ(d.at(0, ev::Start{}), (Words{"connect +5000"}));
  EXPECT_TRUE(logs.contains("🔌 Connecting to OpenClaw Gateway: ws://127.0.0.1:18889"));
  // Connected as soon as the socket opens, before the handshake.
  EXPECT_EQ(d.at(10, ev::Opened{"tok"}), (Words{"take", "slot opened", "status up", "read +3010"}));
  // An event other than the challenge is passed over, and it does not extend the limit: the
  // deadline stays +3010.
  EXPECT_EQ(d.at(20, ev::FrameIn{text(R"({"type":"event","event":"tick"})")}), (Words{"read +3010"}));
  EXPECT_EQ(d.at(30, ev::FrameIn{text(kChallenge)}), (Words{"build"}));
  auto frame = d.machine->role()->connect_frame(nullptr, 1);
  d.connect_id = frame.request_id;
  EXPECT_EQ(d.at(30, ev::Built{frame}), (Words{"write connect"}));
  // The reply limit runs from the finished send: 40 + 5000. The foreign reply below leaves it
  // unchanged.
  EXPECT_EQ(d.at(40, ev::Written{{}}), (Words{"read +5040"}));
  // The reply to another request does not count; ours completes the handshake, and the writer
  // flushes what waited and pings at once.
  EXPECT_EQ(d.at(50, ev::FrameIn{text(R"({"type":"res","id":"other","ok":true})")}), (Words{"read +5040"}));
  EXPECT_EQ(d.at(60, ev::FrameIn{text(d.reply(true))}), (Words{"slot completed", "ping", "read +30060"}));
  EXPECT_TRUE(logs.contains("✅ Gateway handshake completed"));
  // Once the handshake is complete, text is passed on to be handled. Traffic does not put off the
  // next ping, which stays due at +30060.
  EXPECT_EQ(d.at(70, ev::FrameIn{text("{}")}), (Words{"handle {}", "read +30060"}));
  EXPECT_EQ(d.at(30'060, ev::TimerFired{}), (Words{"ping", "read +60060"}));
  // The gateway closes: the link's state goes, and the next attempt follows after 1 s.
  EXPECT_EQ(d.at(40'000, ev::FrameIn{{Kind::Close, {}}}),
            (Words{"close", "status down Connection closed", "fail chats: OpenClaw WebSocket connection closed",
                   "slot emptied", "pause +41000"}));
  EXPECT_TRUE(logs.contains("🔴 OpenClaw WebSocket closed"));
  EXPECT_TRUE(logs.contains("⏳ Waiting 1s before reconnecting (attempt 2)..."));
  // The open limit is counted anew for each attempt: 41000 + 5000.
  EXPECT_EQ(d.at(41'000, ev::PauseOver{}), (Words{"connect +46000"}));
}

TEST(ConnectionMachine, AReadErrorEndsTheLinkLikeAClose) {
  test::LogCapture logs;
  Drive d;
  d.at(0, ev::Start{});
  d.at(0, ev::Opened{"tok"});
  d.sent(0);
  d.at(0, ev::FrameIn{text(d.reply(true))});
  // Only the last action is compared: the next attempt waits 1 s from the error at 5.
  EXPECT_EQ(d.at(5, ev::FrameIn{{Kind::Error, "Connection reset by peer"}}).back(), "pause +1005");
  EXPECT_TRUE(logs.contains("❌ WebSocket error: Connection reset by peer"));
}

// Failures in a row wait 1, 2 and then 5 s: 100 gives +1100, 1200 gives +3200 and 8200 gives
// +13200. The third one is the open limit itself, as the attempt began at 3200 and had 5000 ms.
TEST(ConnectionMachine, WaitsGrowWithFailedOpensAndTheOpenLimitCounts) {
  test::LogCapture logs;
  Drive d;
  d.at(0, ev::Start{});
  // No link was taken yet, so unlike the end of an open link there is no "close" and no slot
  // action.
  EXPECT_EQ(d.at(100, ev::OpenFailed{"Connection refused"}),
            (Words{"fail chats: OpenClaw WebSocket connection failed", "status down Connection refused", "pause +1100"}));
  EXPECT_TRUE(logs.contains("❌ Failed to connect to OpenClaw: Connection refused"));
  d.at(1100, ev::PauseOver{});
  EXPECT_EQ(d.at(1200, ev::OpenFailed{"Connection refused"}).back(), "pause +3200");
  d.at(3200, ev::PauseOver{});
  // An upgrade that never finishes fails at the open limit, and the waits go on growing.
  EXPECT_EQ(d.at(8200, ev::TimerFired{}),
            (Words{"fail chats: OpenClaw WebSocket connection failed", "status down connection not open within 5000 ms",
                   "pause +13200"}));
  EXPECT_TRUE(logs.contains("⏳ Waiting 5s before reconnecting (attempt 4)..."));
  EXPECT_EQ(d.machine->backoff().failures(), 3u);
}

// Each case starts from a link opened at 10, whose challenge limit therefore ends at +3010, and
// returns the actions of its last event. All of them are first failures, so where a wait follows
// it is 1 s.
TEST(ConnectionMachine, HandshakeLimitsAndRefusals) {
  struct Case {
    const char* what;
    std::function<Words(Drive&)> run;
    Words want;
    std::vector<std::string> logs;
  };
  const std::vector<Case> cases = {
      {"no challenge: connect goes without a nonce after 3 s",
       [](Drive& d) { return d.at(3010, ev::TimerFired{}); },
       {"build"},
       {"⚠️ No connect.challenge received, continuing without nonce"}},
      {"no reply in 5 s",
       [](Drive& d) {
         // The connect is sent at 100, so the reply limit runs out at 5100 and the next attempt is
         // due at 6100.
         d.sent(100);
         return d.at(5100, ev::TimerFired{});
       },
       {"close", "slot failed", "pause +6100"},
       {"❌ Handshake timeout", "❌ Failed to complete handshake"}},
      {"refused as unpaired: the approval starts and the attempt fails",
       [](Drive& d) {
         d.sent(100);
         // The request id comes from the error's details. Pairing is started before the link is
         // closed, and the attempt still counts as a failure with its usual wait.
         return d.at(200, ev::FrameIn{text(d.reply(false, R"(,"error":{"code":"NOT_PAIRED","message":"pair first","details":{"requestId":"r-9"}})"))});
       },
       {"pair r-9", "close", "slot failed", "pause +1200"},
       {"❌ Gateway rejected: pair first", "❌ Failed to complete handshake"}},
      {"the send of connect fails after a nonce: counted",
       [](Drive& d) {
         d.at(100, ev::FrameIn{text(kChallenge)});
         d.at(100, ev::Built{d.machine->role()->connect_frame(nullptr, 1)});
         return d.at(100, ev::Written{fail("Broken pipe")});
       },
       {"close", "slot failed", "pause +1100"},
       {"❌ Failed to send connect frame"}},
      {"the gateway closes before any challenge: the limit runs out, the send fails, no wait",
       [](Drive& d) {
         // A close during the wait for the challenge does not fail the attempt at once. The
         // machine stops reading and waits out the same limit, then goes on to build as if the
         // challenge had merely not come.
         EXPECT_EQ(d.at(100, ev::FrameIn{{Kind::Close, {}}}), (Words{"wait +3010"}));
         EXPECT_EQ(d.at(3010, ev::TimerFired{}), (Words{"build"}));
         d.at(3010, ev::Built{d.machine->role()->connect_frame(nullptr, 1)});
         // Unlike the failed send after a nonce, this one adds no pause: the next attempt starts
         // at 3010 and may take until 3010 + 5000.
         return d.at(3010, ev::Written{fail("WebSocket closed")});
       },
       {"close", "slot failed", "connect +8010"},
       {"❌ Failed to send connect frame"}},
  };
  for (const auto& c : cases) {
    // Declared inside the loop and before the Drive, so that each case sees its own log lines,
    // from the first one on.
    test::LogCapture logs;
    Drive d;
    d.at(0, ev::Start{});
    d.at(10, ev::Opened{"tok"});
    EXPECT_EQ(c.run(d), c.want) << c.what;
    for (const auto& line : c.logs) EXPECT_TRUE(logs.contains(line)) << c.what << ": " << line;
    EXPECT_EQ(logs.index_of("🟢 OpenClaw WebSocket connected") >= 0, true) << c.what;
  }
}

// With the listener check on, an open socket leads to "check" alone: the link is taken and the
// status goes up only after a ListenerChecked without an error. A refusal closes the socket and
// counts as a failed open.
TEST(ConnectionMachine, AListenerOfAnotherProgramGetsNothing) {
  Drive d(true);
  d.at(0, ev::Start{});
  EXPECT_EQ(d.at(10, ev::Opened{"tok"}), (Words{"check"}));
  EXPECT_EQ(d.at(20, ev::ListenerChecked{"port 18889 is held by another process (nc)"}),
            (Words{"close", "fail chats: OpenClaw WebSocket connection failed",
                   "status down port 18889 is held by another process (nc)", "pause +1020"}));
  d.at(1020, ev::PauseOver{});
  d.at(1030, ev::Opened{"tok"});
  // The challenge limit runs from the end of the check, not from the open: 1040 + 3000.
  EXPECT_EQ(d.at(1040, ev::ListenerChecked{}), (Words{"take", "slot opened", "status up", "read +4040"}));
}

// stop() is called between events, and its effect is read from the actions of the next event. Each
// case brings the machine to one phase and then supplies the event that would naturally come next
// there; no "pause" or "connect" may follow.
TEST(ConnectionMachine, ADisconnectEndsTheTaskInEveryPhase) {
  struct Case {
    const char* phase;
    std::function<void(Drive&)> reach;
    ConnEvent next;  // what the task sees after the disconnect
    Words want;
  };
  const std::vector<Case> cases = {
      {"before the start", [](Drive&) {}, ev::Start{}, {"finish"}},
      {"waiting",
       [](Drive& d) {
         d.at(0, ev::Start{});
         d.at(0, ev::OpenFailed{"refused"});
       },
       ev::PauseOver{}, {"finish"}},
      // The socket that opens meanwhile is closed unused.
      {"connecting", [](Drive& d) { d.at(0, ev::Start{}); }, ev::Opened{"tok"}, {"close", "finish"}},
      // The link it closed ends the handshake at once; nothing is waited out.
      {"in the handshake",
       [](Drive& d) {
         d.at(0, ev::Start{});
         d.at(0, ev::Opened{"tok"});
       },
       ev::FrameIn{{Kind::Error, "Operation canceled"}}, {"close", "slot failed", "finish"}},
      // The status stays as the disconnect set it.
      {"connected",
       [](Drive& d) {
         d.at(0, ev::Start{});
         d.at(0, ev::Opened{"tok"});
         d.sent(0);
         d.at(0, ev::FrameIn{text(d.reply(true))});
       },
       ev::FrameIn{{Kind::Error, "Operation canceled"}},
       {"close", "fail chats: OpenClaw WebSocket connection closed", "slot emptied", "finish"}},
  };
  for (const auto& c : cases) {
    test::LogCapture logs;
    Drive d;
    c.reach(d);
    d.machine->stop();
    EXPECT_EQ(d.at(50, c.next), c.want) << c.phase;
    EXPECT_TRUE(logs.contains("🛑 OpenClaw WebSocket shutdown requested")) << c.phase;
    // After "finish" the machine is done, and a late timer yields no actions at all.
    EXPECT_EQ(d.at(60, ev::TimerFired{}), Words{}) << c.phase;
  }
}

}  // namespace
}  // namespace brontal::openclaw_ws
