#include "common/timings.hpp"

#include <array>
#include <charconv>
#include <cstdlib>
#include <optional>

#include <spdlog/spdlog.h>

#include "common/strings.hpp"

namespace brontal {

namespace {

using std::chrono::milliseconds;

constexpr std::array kTable{
    TimingEntry{Timing::BackendPingInterval, "backend.ping_interval", milliseconds(30'000)},
    TimingEntry{Timing::BackendReconnectDelay, "backend.reconnect_delay", milliseconds(5'000)},
    TimingEntry{Timing::BackendHandshakeLimit, "backend.handshake_limit", milliseconds(30'000)},
    TimingEntry{Timing::CallbackReadLimit, "callback.read_limit", milliseconds(30'000)},
    TimingEntry{Timing::CallbackAcceptBackoff, "callback.accept_backoff", milliseconds(100)},
    TimingEntry{Timing::BackendWriteLimit, "backend.write_limit", milliseconds(60'000)},
    TimingEntry{Timing::OperatorOpenLimit, "operator.open_limit", milliseconds(5'000)},
    TimingEntry{Timing::OperatorChallengeWait, "operator.challenge_wait", milliseconds(3'000)},
    TimingEntry{Timing::OperatorHelloWait, "operator.hello_wait", milliseconds(5'000)},
    TimingEntry{Timing::OperatorPingInterval, "operator.ping_interval", milliseconds(30'000)},
    TimingEntry{Timing::NodeChallengeWait, "node.challenge_wait", milliseconds(5'000)},
    TimingEntry{Timing::NodeResponseWait, "node.response_wait", milliseconds(5'000)},
    TimingEntry{Timing::NodePingInterval, "node.ping_interval", milliseconds(30'000)},
    TimingEntry{Timing::UpdaterCheckTimeout, "updater.check_timeout", milliseconds(20'000)},
    TimingEntry{Timing::UpdaterConnectTimeout, "updater.connect_timeout", milliseconds(15'000)},
    TimingEntry{Timing::UpdaterDownloadStall, "updater.download_stall", milliseconds(60'000)},
    TimingEntry{Timing::GatewayPollInterval, "gateway.poll_interval", milliseconds(100)},
    TimingEntry{Timing::GatewayReadyLimit, "gateway.ready_limit", milliseconds(30'000)},
    TimingEntry{Timing::GatewayApprovalLimit, "gateway.approval_limit", milliseconds(30'000)},
    TimingEntry{Timing::WeixinReadyLimit, "weixin.ready_limit", milliseconds(120'000)},
};

const TimingEntry* find_entry(std::string_view name) {
  for (const auto& e : kTable)
    if (e.name == name) return &e;
  return nullptr;
}

struct InUse {
  std::array<milliseconds, kTable.size()> values{};
  InUse() {
    for (std::size_t i = 0; i < kTable.size(); ++i) values[i] = kTable[i].production;
#ifdef BRONTAL_AUTOMATION
    if (const char* text = std::getenv("BRONTAL_TEST_TIMINGS"); text && *text) {
      std::vector<std::string> ignored;
      for (const auto& o : parse_timing_overrides(text, &ignored)) values[static_cast<std::size_t>(o.id)] = o.value;
      for (const auto& pair : ignored) spdlog::warn("BRONTAL_TEST_TIMINGS: ignored {}", debug_quoted(pair));
    }
#endif
  }
};

}  // namespace

static_assert([] {
  for (std::size_t i = 0; i < kTable.size(); ++i)
    if (static_cast<std::size_t>(kTable[i].id) != i) return false;
  return true;
}(), "the table lists every Timing in declaration order");

std::span<const TimingEntry> timing_table() { return kTable; }

std::chrono::milliseconds timing(Timing id) {
  static const InUse in_use;
  return in_use.values[static_cast<std::size_t>(id)];
}

std::vector<TimingOverride> parse_timing_overrides(std::string_view text, std::vector<std::string>* ignored) {
  std::vector<TimingOverride> out;
  for (const auto& raw : split(text, ',')) {
    std::string pair = trim(raw);
    if (pair.empty()) continue;
    auto eq = pair.find('=');
    std::optional<TimingOverride> o;
    if (eq != std::string::npos) {
      std::string name = trim(std::string_view(pair).substr(0, eq));
      std::string value = trim(std::string_view(pair).substr(eq + 1));
      unsigned long long ms = 0;
      auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), ms);
      if (const TimingEntry* e = find_entry(name);
          e && ec == std::errc{} && end == value.data() + value.size() && !value.empty() && ms <= 86'400'000)
        o = TimingOverride{e->id, milliseconds(ms)};
    }
    if (o)
      out.push_back(*o);
    else if (ignored)
      ignored->push_back(pair);
  }
  return out;
}

}  // namespace brontal
