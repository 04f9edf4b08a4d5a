/*
 * Pins the production value of each named timing and the parsing of the text that overrides them.
 * The first test turns timing_table() into a map and compares it whole; the second feeds override
 * strings to parse_timing_overrides and checks both what was taken and what was handed back as
 * ignored.
 */
#include <gtest/gtest.h>

#include <map>

#include "common/timings.hpp"

namespace brontal {
namespace {

using std::chrono::milliseconds;

// Tests run with shortened timers; this table keeps the values users get from changing unseen.
TEST(Timings, ProductionValues) {
  const std::map<std::string_view, milliseconds> expected{
      {"backend.ping_interval", milliseconds(30'000)},
      {"backend.reconnect_delay", milliseconds(5'000)},
      {"backend.handshake_limit", milliseconds(30'000)},
      {"callback.read_limit", milliseconds(30'000)},
      {"callback.accept_backoff", milliseconds(100)},
      {"backend.write_limit", milliseconds(60'000)},
      {"operator.open_limit", milliseconds(5'000)},
      {"operator.challenge_wait", milliseconds(3'000)},
      {"operator.hello_wait", milliseconds(5'000)},
      {"operator.ping_interval", milliseconds(30'000)},
      {"node.challenge_wait", milliseconds(5'000)},
      {"node.response_wait", milliseconds(5'000)},
      {"node.ping_interval", milliseconds(30'000)},
      {"updater.check_timeout", milliseconds(20'000)},
      {"updater.connect_timeout", milliseconds(15'000)},
      {"updater.download_stall", milliseconds(60'000)},
      {"gateway.poll_interval", milliseconds(100)},
      {"gateway.ready_limit", milliseconds(30'000)},
      {"gateway.approval_limit", milliseconds(30'000)},
      {"weixin.ready_limit", milliseconds(120'000)},
  };
  std::map<std::string_view, milliseconds> actual;
  // Comparing whole maps means that a timing added, removed, renamed or changed in the table fails
  // here until the expected list is updated as well.
  for (const auto& e : timing_table()) actual.emplace(e.name, e.production);
  EXPECT_EQ(actual, expected);
}

// Entries are split at commas, blanks around name and value are dropped, and empty entries are
// skipped without a report. Zero is a valid value; a negative, empty, unit-suffixed or too large
// one is not. A refused entry comes back whole in `ignored` and does not stop the entries after
// it.
TEST(Timings, OverridesAreReadByName) {
  struct Case {
    const char* text;
    std::vector<std::pair<Timing, long long>> taken;
    std::vector<std::string> ignored;
  } cases[] = {
      {"", {}, {}},
      {"backend.ping_interval=200", {{Timing::BackendPingInterval, 200}}, {}},
      {" backend.ping_interval = 200 , backend.reconnect_delay=0,",
       {{Timing::BackendPingInterval, 200}, {Timing::BackendReconnectDelay, 0}},
       {}},
      {"nope=5,backend.ping_interval", {}, {"nope=5", "backend.ping_interval"}},
      {"backend.ping_interval=-1,backend.ping_interval=2s,backend.ping_interval=",
       {},
       {"backend.ping_interval=-1", "backend.ping_interval=2s", "backend.ping_interval="}},
      {"backend.ping_interval=99999999999", {}, {"backend.ping_interval=99999999999"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> ignored;
    auto got = parse_timing_overrides(c.text, &ignored);
    std::vector<std::pair<Timing, long long>> taken;
    // Reduced to id and count so that the result compares with the plain rows above; the order of
    // the entries counts too.
    for (const auto& o : got) taken.emplace_back(o.id, o.value.count());
    EXPECT_EQ(taken, c.taken) << c.text;
    EXPECT_EQ(ignored, c.ignored) << c.text;
  }
}

}  // namespace
}  // namespace brontal
