#include "shell/events.hpp"

#include <gtest/gtest.h>

namespace brontal::shell {
namespace {

// Counts the flush requests instead of running them, so each test decides when a batch is taken.
// The callback captures this, so a Hub must stay where it was built.
struct Hub {
  int scheduled = 0;
  EventHub hub{[this] { ++scheduled; }};
};

// Fills an ordered_json in the order written, so a test can show that the hub keeps member order.
ordered_json record(std::initializer_list<std::pair<const char*, ordered_json>> members) {
  ordered_json r = ordered_json::object();
  for (auto& [k, v] : members) r[k] = v;
  return r;
}

TEST(EventHub, OnlyListenedEventsAreQueuedInOrderWithTheirMemberOrder) {
  Hub h;
  h.hub.listen("progress");
  // Emitting without a listener succeeds, but the event is dropped and no flush is requested.
  ASSERT_TRUE(h.hub.emit("other", nullptr));
  EXPECT_EQ(h.scheduled, 0);
  EXPECT_EQ(h.hub.take_batch(), std::nullopt);
  ASSERT_TRUE(h.hub.emit("progress", record({{"step", "s"}, {"message", "m"}, {"status", "running"}})));
  ASSERT_TRUE(h.hub.emit("progress", "二"));
  EXPECT_EQ(h.scheduled, 1);  // one flush for the whole burst
  EXPECT_EQ(h.hub.take_batch(),
            R"([["progress",{"step":"s","message":"m","status":"running"}],["progress","二"]])");
}

TEST(EventHub, TheNextBatchWaitsForTheDeliveryOfTheLastOne) {
  Hub h;
  h.hub.listen("e");
  ASSERT_TRUE(h.hub.emit("e", 1));
  // From here until delivered() the batch is in flight, and further events only collect in the
  // queue.
  ASSERT_TRUE(h.hub.take_batch());
  ASSERT_TRUE(h.hub.emit("e", 2));
  ASSERT_TRUE(h.hub.emit("e", 3));
  EXPECT_EQ(h.scheduled, 1);  // nothing new while the page runs the first batch
  h.hub.delivered();
  EXPECT_EQ(h.scheduled, 2);
  EXPECT_EQ(h.hub.take_batch(), R"([["e",2],["e",3]])");
  h.hub.delivered();
  EXPECT_EQ(h.scheduled, 2);  // nothing left to send
  EXPECT_EQ(h.hub.take_batch(), std::nullopt);
}

// A call's answer travels the same queue as the events: the page sees the events its command
// raised before answering, however the batches are split.
TEST(EventHub, AnAnswerNeverOvertakesAnEventQueuedBeforeIt) {
  Hub h;
  std::vector<std::string> page;  // what reached the page, in order
  auto flush = [&] {
    if (auto batch = h.hub.take_batch()) page.push_back(*batch);
  };
  auto answer = [&](std::string name) { h.hub.answer([&page, name] { page.push_back(name); }); };
  h.hub.listen("e");

  answer("idle");  // nothing ahead of it: at once
  EXPECT_EQ(page, std::vector<std::string>{"idle"});

  ASSERT_TRUE(h.hub.emit("e", 1));
  flush();  // [1] is in the page's hands
  ASSERT_TRUE(h.hub.emit("e", 2));
  answer("a");  // behind 2, which waits for the delivery of [1]
  ASSERT_TRUE(h.hub.emit("e", 3));
  answer("b");
  h.hub.delivered();
  flush();
  EXPECT_EQ(page, (std::vector<std::string>{"idle", R"([["e",1]])", R"([["e",2]])"}));
  h.hub.delivered();  // [2] ran: "a" goes, and only then [3]
  flush();
  h.hub.delivered();
  EXPECT_EQ(page, (std::vector<std::string>{"idle", R"([["e",1]])", R"([["e",2]])", "a", R"([["e",3]])", "b"}));

  ASSERT_TRUE(h.hub.emit("e", 4));
  flush();
  answer("after-4");  // only the batch in flight is ahead of it
  EXPECT_EQ(page.back(), R"([["e",4]])");
  h.hub.delivered();
  EXPECT_EQ(page.back(), "after-4");

  // A reloaded or closed page has nothing left to wait for: waiting answers go at once.
  ASSERT_TRUE(h.hub.emit("e", 5));
  answer("reset");
  h.hub.reset();
  EXPECT_EQ(page.back(), "reset");
  h.hub.listen("e");
  ASSERT_TRUE(h.hub.emit("e", 6));
  answer("closed");
  h.hub.close();
  EXPECT_EQ(page.back(), "closed");
  answer("late");
  EXPECT_EQ(page.back(), "late");
}

TEST(EventHub, ListenersCountAndResetOrCloseEndThem) {
  Hub h;
  h.hub.listen("e");
  h.hub.listen("e");
  h.hub.unlisten("e");
  // Two listens need two unlistens.
  EXPECT_TRUE(h.hub.listens("e"));
  h.hub.unlisten("e");
  EXPECT_FALSE(h.hub.listens("e"));
  h.hub.unlisten("never");  // harmless

  h.hub.listen("e");
  ASSERT_TRUE(h.hub.emit("e", 1));
  // Drops the queued event along with the listeners, since the new page has not asked for anything
  // yet.
  h.hub.reset();  // a reloaded page
  EXPECT_FALSE(h.hub.listens("e"));
  EXPECT_EQ(h.hub.take_batch(), std::nullopt);

  h.hub.listen("e");
  ASSERT_TRUE(h.hub.emit("e", 1));
  // Unlike reset, closing is final: later emits fail instead of being ignored.
  h.hub.close();
  EXPECT_EQ(h.hub.emit("e", 2), fail("window is closed"));
  EXPECT_EQ(h.hub.take_batch(), std::nullopt);
}

TEST(EventCommands, AnswerAsThePageExpects) {
  struct Case {
    const char* name;
    json args;
    bool ok;
    ordered_json value;
  } cases[] = {
      {"plugin:event|listen", {{"event", "e"}, {"handler", 7}}, true, 7},
      {"plugin:event|listen", {{"event", "e"}}, true, nullptr},
      {"plugin:event|listen", json::object(), false, "invalid args `event` for command `listen`: missing field `event`"},
      {"plugin:event|unlisten", {{"event", 3}}, false,
       "invalid args `event` for command `unlisten`: invalid type: integer `3`, expected a string"},
      {"plugin:event|emit_to", json::array(), false, "invalid args `event` for command `emit`: missing field `event`"},
      {"plugin:event|emit", {{"event", "e"}, {"payload", {{"b", 1}, {"a", 2}}}}, true, nullptr},
      {"plugin:event|unlisten", {{"event", "e"}}, true, nullptr},
  };
  Hub h;
  for (const auto& c : cases) {
    std::optional<std::pair<bool, ordered_json>> got;
    ASSERT_TRUE(event_command(h.hub, c.name, c.args, [&](bool ok, ordered_json v) { got.emplace(ok, v); }))
        << c.name;
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(got->first, c.ok) << c.name << " " << c.args;
    EXPECT_EQ(got->second, c.value) << c.name << " " << c.args;
  }
  EXPECT_EQ(h.hub.take_batch(), R"([["e",{"a":2,"b":1}]])");  // emitted while two listened
  EXPECT_TRUE(h.hub.listens("e"));                             // one of the two listens is left
  EXPECT_FALSE(event_command(h.hub, "plugin:event|other", json::object(), [](bool, ordered_json) {}));
  EXPECT_FALSE(event_command(h.hub, "plugin:window|close", json::object(), [](bool, ordered_json) {}));

  h.hub.close();
  std::optional<std::pair<bool, ordered_json>> got;
  event_command(h.hub, "plugin:event|emit", {{"event", "e"}}, [&](bool ok, ordered_json v) { got.emplace(ok, v); });
  EXPECT_EQ(got, std::make_optional(std::make_pair(false, ordered_json("window is closed"))));
}

}  // namespace
}  // namespace brontal::shell
