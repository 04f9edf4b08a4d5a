/*
 * Tests the wrapper that turns a reply callback into one that delivers a single answer, whichever
 * copy is called and from whichever thread. If no copy answers, the end of the last one sends an
 * error instead.
 */
#include "core/responder.hpp"

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace brontal::core {
namespace {

// The sink captures `this`, so a `Sent` must stay in place and outlive the replies made from it.
// Tests therefore declare it before them.
struct Sent {
  std::vector<std::pair<bool, ordered_json>> answers;
  Reply sink() {
    return [this](bool ok, ordered_json v) { answers.emplace_back(ok, std::move(v)); };
  }
};

TEST(Responder, OnlyTheFirstAnswerOfAnyCopyGoesOut) {
  Sent sent;
  Reply reply = respond_once(sent.sink());
  Reply copy = reply;
  copy(true, ordered_json{{"a", 1}});
  reply(false, "late");
  copy(true, nullptr);
  ASSERT_EQ(sent.answers.size(), 1u);
  EXPECT_TRUE(sent.answers[0].first);
  EXPECT_EQ(sent.answers[0].second, (ordered_json{{"a", 1}}));
}

TEST(Responder, ACallDroppedUnansweredIsAnsweredWithAnErrorWhenTheLastCopyGoes) {
  Sent sent;
  {
    Reply reply = respond_once(sent.sink());
    Reply copy = reply;
    { Reply gone = std::move(reply); }
    EXPECT_TRUE(sent.answers.empty());  // a copy still lives
  }
  ASSERT_EQ(sent.answers.size(), 1u);
  EXPECT_FALSE(sent.answers[0].first);
  EXPECT_EQ(sent.answers[0].second, "command ended without an answer");
}

TEST(Responder, RacingAnswersFromManyThreadsGiveOneAnswer) {
  std::atomic<int> delivered{0};
  for (int round = 0; round < 200; ++round) {
    Reply reply = respond_once([&](bool, ordered_json) { ++delivered; });
    std::vector<std::thread> threads;
    // Each thread owns a copy of the reply, so calls and the release of copies overlap.
    for (int i = 0; i < 4; ++i) threads.emplace_back([reply, i] { reply(true, i); });
    for (auto& t : threads) t.join();
  }
  // One per round: a lower count means a lost answer, a higher one a doubled answer.
  EXPECT_EQ(delivered.load(), 200);
}

}  // namespace
}  // namespace brontal::core
