#pragma once
// The program's waits, limits and periods in one table, so a test build can shorten them without
// a variable per timer and a unit table can pin every production value.
//
// A test build (automation or sanitizer) reads BRONTAL_TEST_TIMINGS once: a comma-separated list of
// "name=milliseconds" pairs, e.g. "backend.ping_interval=200,backend.reconnect_delay=50". Names not
// in the table and malformed pairs are ignored with a warning. Every other build uses the
// production values only.
#include <chrono>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace brontal {

enum class Timing {
  BackendPingInterval,
  BackendReconnectDelay,
  BackendHandshakeLimit,
  CallbackReadLimit,
  CallbackAcceptBackoff,
  BackendWriteLimit,
  OperatorOpenLimit,
  OperatorChallengeWait,
  OperatorHelloWait,
  OperatorPingInterval,
  NodeChallengeWait,
  NodeResponseWait,
  NodePingInterval,
  UpdaterCheckTimeout,
  UpdaterConnectTimeout,
  UpdaterDownloadStall,
  GatewayPollInterval,   // between probes of the gateway's port
  GatewayReadyLimit,     // start_openclaw's wait for the port
  GatewayApprovalLimit,  // the outer limit of a device approval
  WeixinReadyLimit,      // the Weixin restart's wait for the port
};

struct TimingEntry {
  Timing id;
  std::string_view name;
  std::chrono::milliseconds production;
};

std::span<const TimingEntry> timing_table();

// The value in use: the production value, or this process's override.
std::chrono::milliseconds timing(Timing id);

struct TimingOverride {
  Timing id;
  std::chrono::milliseconds value;
};
// Reads a BRONTAL_TEST_TIMINGS text; `ignored` gets the pairs that were passed over.
std::vector<TimingOverride> parse_timing_overrides(std::string_view text, std::vector<std::string>* ignored = nullptr);

}  // namespace brontal
