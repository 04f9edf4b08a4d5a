// The backend link's loop over a scripted connection: reconnection, the queue across connections,
// pings and pongs, the handshake limit, frame handling and stop.
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>

#include "common/async_sync.hpp"
#include "support/log_capture.hpp"
#include "websocket/link.hpp"

namespace brontal::websocket {
namespace {

using namespace std::chrono_literals;

// Refuse ends the attempt with an error and Accept yields a connection. Hang waits on a one-hour
// timer, so within a test the attempt can end only through the link's own handshake limit.
enum class Attempt { Refuse, Accept, Hang };

using FrameQueue = UnboundedQueue<LinkFrame>;

// What the scripted side saw, shared by the connector and its connections.
struct Wire {
  // The link's coroutines run on the runtime's threads while the test body polls from its own, so
  // the helpers below take this lock and return copies.
  std::mutex m;
  std::vector<std::string> written;  // "ping" or the frame text, in order
  std::vector<std::string> addresses;
  // Refused and hanging attempts add no entry, so index i means the i-th accepted connection, not
  // the i-th attempt.
  std::vector<FrameQueue::Sender> peers;  // one per accepted connection: what it reads
  int closed = 0;
  bool answer_pings = true;
  // The count runs over all connections of the wire and does not restart on a reconnect. It begins
  // at 0 and only grows, so -1 matches no frame.
  int fail_write_at = -1;  // which text frame (counted from 0) fails to be written
  int texts_written = 0;

  size_t sink_count() {
    std::lock_guard lk(m);
    return peers.size();
  }

  // Pings go out on a timer and could land between any two texts. Leaving them out lets a test
  // compare the exact sequence of text frames.
  std::vector<std::string> texts() {
    std::lock_guard lk(m);
    std::vector<std::string> out;
    for (auto& w : written)
      if (w != "ping") out.push_back(w);
    return out;
  }
  int pings() {
    std::lock_guard lk(m);
    return static_cast<int>(std::count(written.begin(), written.end(), "ping"));
  }
  size_t attempts() {
    std::lock_guard lk(m);
    return addresses.size();
  }
  // The sender is copied under the lock and used after it is released, so the queue's send does
  // not run with the mutex held. at() throws for a connection that is not open yet, so callers
  // first wait for sink_count().
  void push(size_t connection, LinkFrame frame) {
    FrameQueue::Sender peer;
    {
      std::lock_guard lk(m);
      peer = peers.at(connection);
    }
    peer.send(std::move(frame));
  }
};

// Writes as the transport does: in order, and nothing after the first failure.
class ScriptedConnection final : public LinkConnection {
 public:
  // self is a sender into the same queue that frames reads from, which is how a written ping can
  // put its own pong in front of next().
  ScriptedConnection(std::shared_ptr<Wire> wire, FrameQueue::Sender self, FrameQueue::Receiver frames)
      : wire_(std::move(wire)), self_(std::move(self)), frames_(std::move(frames)) {}
  // A receive that yields no frame is turned into an Ended frame, so the link sees a finished
  // stream as one more frame.
  Task<LinkFrame> next() override {
    auto frame = co_await frames_.recv();
    co_return frame ? std::move(*frame) : LinkFrame{LinkFrame::Kind::Ended, {}};
  }
  // With fail_write_at = 1, text 0 is recorded, text 1 fails and sets broken_, and later texts on
  // this connection fail without being counted, because the || stops before the increment. done
  // runs after the lock is released, so a callback that reaches the wire again does not deadlock
  // on the mutex.
  void write_text(std::string text, WriteDone done) override {
    Result<void> outcome;
    {
      std::lock_guard lk(wire_->m);
      if (broken_ || static_cast<int>(wire_->texts_written++) == wire_->fail_write_at) {
        broken_ = true;
        outcome = fail("Broken pipe");
      } else {
        wire_->written.push_back(std::move(text));
      }
    }
    done(std::move(outcome));
  }
  // The pong is queued before done reports the write, so it can be read as soon as the link looks
  // for it. With answer_pings off, the ping is still recorded and reported as written.
  void write_ping(WriteDone done) override {
    bool answer;
    {
      std::lock_guard lk(wire_->m);
      wire_->written.push_back("ping");
      answer = wire_->answer_pings;
    }
    if (answer) self_.send({LinkFrame::Kind::Pong, {}});
    done(Result<void>{});
  }
  // Closing is just counted and the frame queue stays open. A test can therefore still push a
  // frame to a connection the link has dropped, as the stale frame test does.
  void close() override {
    std::lock_guard lk(wire_->m);
    ++wire_->closed;
  }

 private:
  std::shared_ptr<Wire> wire_;
  FrameQueue::Sender self_;
  FrameQueue::Receiver frames_;
  // Belongs to one connection, unlike the write counter in Wire, so the connection after a failure
  // starts able to write.
  bool broken_ = false;
};

class ScriptedConnector final : public LinkConnector {
 public:
  ScriptedConnector(std::shared_ptr<Wire> wire, std::vector<Attempt> script)
      : wire_(std::move(wire)), script_(std::move(script)) {}
  // Each call is recorded before its scripted outcome is carried out, so attempts() also counts
  // refused and hanging ones.
  AsyncResult<std::shared_ptr<LinkConnection>> connect(std::string address) override {
    Attempt next;
    {
      std::lock_guard lk(wire_->m);
      auto n = wire_->addresses.size();
      // Attempts past the end repeat the last step: {Refuse, Accept} refuses once and then accepts
      // every time. The script must hold at least one step, since back() on an empty vector is
      // undefined.
      next = n < script_.size() ? script_[n] : script_.back();
      wire_->addresses.push_back(address);
    }
    if (next == Attempt::Refuse) co_return fail("Connection refused for " + address);
    if (next == Attempt::Hang) {
      asio::steady_timer forever(co_await asio::this_coro::executor, std::chrono::hours(1));
      co_await forever.async_wait(asio::use_awaitable);
      co_return fail("unreachable");
    }
    auto [tx, rx] = FrameQueue::make(co_await asio::this_coro::executor);
    {
      std::lock_guard lk(wire_->m);
      // The test's sender is registered before the link receives the connection. A frame pushed as
      // soon as sink_count() rises waits in the queue until the link first reads.
      wire_->peers.push_back(tx);
    }
    co_return std::make_shared<ScriptedConnection>(wire_, tx, std::move(rx));
  }

 private:
  std::shared_ptr<Wire> wire_;
  std::vector<Attempt> script_;
};

// Flattens the hooks into one ordered list of strings, so a test can check the order between
// different hooks. A disconnect is stored as its bare reason, while messages and shutdowns get a
// prefix.
class RecordingBridge final : public WorkerBridgeHooks {
 public:
  void set_gateway_connected() override { add("connected"); }
  Task<void> mark_gateway_disconnected(std::string reason) override {
    add(reason);
    co_return;
  }
  Task<void> handle_gateway_message(const json& message) override {
    add("message " + message.dump());
    co_return;
  }
  Task<void> shut_down(std::string reason) override {
    add("shut down: " + reason);
    co_return;
  }
  std::vector<std::string> calls() {
    std::lock_guard lk(m_);
    return calls_;
  }
  void add(std::string c) {
    std::lock_guard lk(m_);
    calls_.push_back(std::move(c));
  }

 private:
  std::mutex m_;
  std::vector<std::string> calls_;
};

// Checks every 5 ms and once more after the limit, so a condition that became true during the last
// sleep still counts. It returns a bool instead of asserting, which lets the caller's ASSERT_TRUE
// stop the test itself.
template <class F>
bool eventually(F pred, std::chrono::milliseconds limit = 3000ms) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return pred();
}

// Members are destroyed in reverse order, so the link goes before the bridge, the wire and the
// runtime it works with.
class BackendLinkTest : public ::testing::Test {
 protected:
  test::LogCapture logs;
  Runtime rt{4, 2};
  std::shared_ptr<Wire> wire = std::make_shared<Wire>();
  std::shared_ptr<RecordingBridge> bridge = std::make_shared<RecordingBridge>();
  std::mutex handed_m;
  std::vector<json> handed;
  std::unique_ptr<BackendLink> link;
  // Fulfilled when run() returns. The spawned coroutine holds raw pointers to this promise and to
  // the link, so neither may be destroyed before the loop has ended.
  std::promise<void> ended;
  std::shared_future<void> done = ended.get_future().share();
  // Shortened so that the tests finish quickly. The 80 ms and the 2 reappear in the expected log
  // texts for the handshake limit and the missed pongs.
  LinkTimings timings{40ms, 30ms, 80ms, 2, 500ms};

  void SetUp() override { Runtime::set_current(&rt); }
  // Stops the loop and waits for it before the members go away. link is null when a test never
  // started one or has already reset it.
  void TearDown() override {
    if (link) {
      link->stop();
      done.wait_for(2s);
    }
    Runtime::set_current(nullptr);
  }

  // The timings are handed over here, so a test that needs other values changes them before
  // calling start().
  void start(std::vector<Attempt> script, std::string url = "ws://127.0.0.1:18080", std::string token = "tk") {
    link = std::make_unique<BackendLink>(
        std::move(url), 1, 2, std::move(token), std::make_shared<ScriptedConnector>(wire, script), bridge,
        [this](const json& m) {
          std::lock_guard lk(handed_m);
          handed.push_back(m);
        },
        timings);
    // The lambda captures nothing and takes its pointers as parameters, because parameters are
    // copied into the coroutine frame. Captures would live in the temporary lambda object, which
    // is gone once this statement ends.
    rt.spawn([](BackendLink* l, std::promise<void>* done) -> Task<void> {
      co_await l->run();
      done->set_value();
    }(link.get(), &ended));
  }
  size_t handed_count() {
    std::lock_guard lk(handed_m);
    return handed.size();
  }
  bool logged(const std::string& m) { return logs.contains(m); }
};

GatewayOutboundMessage raw(int n) { return GatewayOutboundMessage::raw(json{{"n", n}}); }

TEST_F(BackendLinkTest, WhatIsQueuedWhileDownGoesOutOnceInOrderOnTheNextConnection) {
  // Leaves time to queue three items between the refused attempt and the next one; with the
  // fixture's short delay the link could reconnect before all three are in.
  timings.reconnect_delay = 150ms;
  start({Attempt::Refuse, Attempt::Accept});
  auto tx = link->sender();
  ASSERT_TRUE(eventually([&] { return wire->attempts() == 1; }));
  for (int n = 0; n < 3; ++n) ASSERT_TRUE(tx.send(raw(n)));
  ASSERT_TRUE(eventually([&] { return wire->texts().size() == 3; }));
  EXPECT_EQ(wire->texts(), (std::vector<std::string>{R"({"n":0})", R"({"n":1})", R"({"n":2})"}));
  tx.send(raw(3));
  ASSERT_TRUE(eventually([&] { return wire->texts().size() == 4; }));
  // A pause before counting again, so that an item sent a second time would show up as a fifth
  // text.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(wire->texts().size(), 4u);
  auto calls = bridge->calls();
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[0], "main gateway websocket connect failed");
  EXPECT_EQ(calls[1], "connected");
  EXPECT_TRUE(logged("🔌 Connecting to Gateway WebSocket: ws://127.0.0.1:18080/ws/connect?user_id=1&device_id=2&token=****"));
  EXPECT_TRUE(logged("❌ Gateway WebSocket connection error: Connection refused for "
                     "ws://127.0.0.1:18080/ws/connect?user_id=1&device_id=2&token=****"));
  // The connector gets the real token, while both log lines above carry it masked.
  EXPECT_EQ(wire->addresses[0], "ws://127.0.0.1:18080/ws/connect?user_id=1&device_id=2&token=tk");
}

TEST_F(BackendLinkTest, TheFirstPingGoesOutAtOnceThenEveryInterval) {
  timings.ping_interval = 60ms;
  start({Attempt::Accept});
  // The 30 ms limit is half the ping interval, so a ping sent only after the first interval would
  // come too late to pass here.
  ASSERT_TRUE(eventually([&] { return wire->pings() >= 1; }, 30ms));
  // Four pings span three intervals, more than the two missed pongs that would end the connection,
  // so the pongs must have been counted.
  ASSERT_TRUE(eventually([&] { return wire->pings() >= 4; }));
  EXPECT_EQ(logs.index_of("⚠️ Gateway WebSocket missed 2 pongs, dropping the connection"), -1);
  EXPECT_EQ(wire->attempts(), 1u);
}

TEST_F(BackendLinkTest, TwoMissedPongsEndTheConnection) {
  wire->answer_pings = false;
  // A long delay keeps a second connection from opening and adding its own pings before the exact
  // count below is checked.
  timings.reconnect_delay = 1s;
  start({Attempt::Accept});
  ASSERT_TRUE(eventually([&] { return logged("⚠️ Gateway WebSocket missed 2 pongs, dropping the connection"); }));
  // One ping goes out on connecting and one an interval later. When both stay unanswered, the
  // connection is dropped without a third.
  EXPECT_EQ(wire->pings(), 2);
  auto calls = bridge->calls();
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[0], "connected");
  EXPECT_EQ(calls[1], "main gateway websocket disconnected");
  EXPECT_GE(wire->closed, 1);
}

TEST_F(BackendLinkTest, AHandshakeThatNeverFinishesCountsAsAFailedAttempt) {
  start({Attempt::Hang, Attempt::Accept});
  // A hanging attempt writes nothing, so a ping proves that the link gave up on the first attempt
  // and went on to the second.
  ASSERT_TRUE(eventually([&] { return wire->pings() >= 1; }));
  EXPECT_TRUE(logged("❌ Gateway WebSocket connection error: handshake not finished within 80 ms"));
  EXPECT_EQ(bridge->calls().at(0), "main gateway websocket connect failed");
}

TEST_F(BackendLinkTest, EveryEndOfAConnectionIsLoggedAndFollowedByANewAttempt) {
  struct Case {
    LinkFrame frame;
    std::string log;
  };
  const std::vector<Case> cases = {
      {{LinkFrame::Kind::Close, {}}, "🔴 Gateway WebSocket closed by server"},
      {{LinkFrame::Kind::Error, "Connection reset by peer"}, "❌ Gateway WebSocket read error: Connection reset by peer"},
      {{LinkFrame::Kind::Ended, {}}, "🔴 Gateway WebSocket stream ended"},
  };
  start({Attempt::Accept});
  for (size_t i = 0; i < cases.size(); ++i) {
    // Connection i must be open before its frame can be pushed. The one-step script accepts each
    // attempt, so three endings lead to a fourth attempt.
    ASSERT_TRUE(eventually([&] { return wire->sink_count() == i + 1; })) << i;
    wire->push(i, cases[i].frame);
    ASSERT_TRUE(eventually([&] { return logged(cases[i].log); })) << cases[i].log;
  }
  ASSERT_TRUE(eventually([&] { return wire->attempts() == 4; }));
  auto calls = bridge->calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "main gateway websocket disconnected"), 3);
  // The expected text says 5 seconds although this fixture's delay is in milliseconds, so the
  // wording does not follow the configured delay.
  EXPECT_TRUE(logged("🔄 Reconnecting Gateway WebSocket in 5 seconds..."));
}

TEST_F(BackendLinkTest, IncomingTextGoesToTheBridgeThenOnJunkAndStaleFramesDoNot) {
  start({Attempt::Accept});
  ASSERT_TRUE(eventually([&] { return wire->sink_count() == 1; }));
  wire->push(0, {LinkFrame::Kind::Text, "not json"});
  wire->push(0, {LinkFrame::Kind::Binary, "\x01"});
  wire->push(0, {LinkFrame::Kind::Text, R"({"type":"wx_command","command":"hi"})"});
  // Frames of one connection are read in order, so once the third is handed on, the two before it
  // have been dealt with, and a count of 1 shows they were dropped.
  ASSERT_TRUE(eventually([&] { return handed_count() == 1; }));
  EXPECT_EQ(handed[0]["command"], "hi");
  EXPECT_EQ(bridge->calls().back(), R"(message {"command":"hi","type":"wx_command"})");
  auto messages = logs.messages();
  EXPECT_TRUE(std::any_of(messages.begin(), messages.end(), [](const std::string& m) {
    return m.starts_with("⚠️ Failed to parse gateway websocket message: ");
  }));
  // A frame of the first connection that arrives after the second one opened is not handed on.
  wire->push(0, {LinkFrame::Kind::Close, {}});
  ASSERT_TRUE(eventually([&] { return wire->sink_count() == 2; }));
  wire->push(0, {LinkFrame::Kind::Text, R"({"late":true})"});
  wire->push(1, {LinkFrame::Kind::Text, R"({"fresh":true})"});
  ASSERT_TRUE(eventually([&] { return handed_count() == 2; }));
  // Gives the late frame time to appear. Without the pause, the count could be read before a
  // wrongly accepted frame was handed on.
  std::this_thread::sleep_for(50ms);
  ASSERT_EQ(handed_count(), 2u);
  EXPECT_TRUE(handed[1].contains("fresh"));
}

TEST_F(BackendLinkTest, AnItemWhoseWriteFailsIsLostAndTheConnectionEnds) {
  // Item 0 is written as text 0, item 1 fails as text 1, and item 2 goes out on the next
  // connection. The result is 0 and 2, with no second try for item 1.
  wire->fail_write_at = 1;
  start({Attempt::Accept});
  auto tx = link->sender();
  ASSERT_TRUE(eventually([&] { return wire->sink_count() == 1; }));
  for (int n = 0; n < 3; ++n) tx.send(raw(n));
  ASSERT_TRUE(eventually([&] { return wire->texts().size() == 2; }));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(wire->texts(), (std::vector<std::string>{R"({"n":0})", R"({"n":2})"}));
  EXPECT_TRUE(logged("❌ Failed to send gateway websocket message: Broken pipe"));
  EXPECT_GE(wire->attempts(), 2u);
}

TEST_F(BackendLinkTest, PlainWsToAnotherHostIsRefusedBeforeConnecting) {
  start({Attempt::Accept}, "ws://backend.example", "secret-token-0123456789");
  // This line is logged at the end of a round, so waiting for it shows that a full round passed
  // without the connector being called.
  ASSERT_TRUE(eventually([&] { return logs.index_of("🔄 Reconnecting Gateway WebSocket in 5 seconds...") >= 0; }));
  EXPECT_EQ(wire->attempts(), 0u);
  for (const auto& m : logs.messages()) EXPECT_EQ(m.find("secret-token-0123456789"), std::string::npos) << m;
}

TEST_F(BackendLinkTest, ATokenInAnErrorTextIsMasked) {
  start({Attempt::Refuse}, "ws://127.0.0.1:1", "a+b/c=0123456789abcdef");
  ASSERT_TRUE(eventually([&] { return wire->attempts() >= 1 && logs.index_of("🔄 Reconnecting Gateway WebSocket in 5 seconds...") >= 0; }));
  // The refusal text contains the whole address, where the token stands percent-encoded. Masking
  // only the raw form would leave the encoded one readable, so both are searched for.
  for (const auto& m : logs.messages()) {
    EXPECT_EQ(m.find("a+b/c=0123456789abcdef"), std::string::npos) << m;
    EXPECT_EQ(m.find("a%2Bb%2Fc%3D0123456789abcdef"), std::string::npos) << m;
  }
  EXPECT_EQ(wire->addresses[0], "ws://127.0.0.1:1/ws/connect?user_id=1&device_id=2&token=a%2Bb%2Fc%3D0123456789abcdef");
}

TEST_F(BackendLinkTest, StopEndsTheLoopAndNoFurtherAttemptIsMade) {
  start({Attempt::Accept});
  ASSERT_TRUE(eventually([&] { return wire->sink_count() == 1; }));
  link->stop();
  ASSERT_EQ(done.wait_for(2s), std::future_status::ready);
  // Longer than the fixture's reconnect delay, so an attempt made after the stop would be seen by
  // the check below.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(wire->attempts(), 1u);
  EXPECT_EQ(bridge->calls().back(), "main gateway websocket disconnected");
  // After stop() the queue refuses new items, so a sender learns at once that its message will not
  // go out.
  EXPECT_FALSE(link->sender().send(raw(1)));
  link.reset();
}

}  // namespace
}  // namespace brontal::websocket
