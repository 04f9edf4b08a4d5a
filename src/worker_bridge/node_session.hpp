#pragma once
// A worker node session's decisions without a socket: what each message of an attempt means,
// and the session state that hellos, suspensions and the ends of connections change. The
// session's strand owns one of these and acts on what it returns.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "common/json.hpp"
#include "common/result.hpp"
#include "net/websocket.hpp"
#include "openclaw_ws/backoff.hpp"

namespace brontal::worker_bridge {

// One attempt's handshake: the challenge wait, then the wait for the answer to "connect".
// Each reader returns nothing while the wait goes on, else how it ended.
class NodeHandshake {
 public:
  // The trimmed nonce, or the attempt's error text.
  std::optional<Result<std::string>> challenge_message(const net::WsMessage& m);
  static std::string challenge_timeout() { return "timeout waiting for connect.challenge"; }

  // Success once the gateway accepted the request with this id.
  std::optional<Result<void>> response_message(const net::WsMessage& m, const std::string& request_id);
  static std::string response_timeout() { return "timeout waiting for connect response"; }
};

// A message of a live node connection.
struct KeepReading {};
struct InvokeRequest {
  json payload;  // an object
};
struct ConnectionEnd {
  Result<void> outcome;  // success for a close or end of stream
};
using NodeLinkStep = std::variant<KeepReading, InvokeRequest, ConnectionEnd>;
NodeLinkStep read_node_link_message(net::WsMessage m);

// 1, 2, 4, 8, 16 s, then 30 s for ever.
openclaw_ws::Backoff::Steps node_backoff_steps();

class NodeSessionState {
 public:
  static constexpr std::uint64_t kStaleAfterMs = 45'000;

  struct HelloEffect {
    bool start_loop = false;  // the first hello of the session
    bool close_link = false;  // the description changed under a live connection
  };
  HelloEffect hello(json worker, std::uint64_t now_ms);

  struct SuspendEffect {
    bool close_link = false;  // a connection or an attempt's socket is open
    bool log = false;         // the session was not suspended before
  };
  SuspendEffect suspend();

  // No hello, or the last one more than 45 s before `now_ms` (a clock behind it counts as 0 s).
  bool is_stale(std::uint64_t now_ms) const;

  // The description to connect with, or none while suspended or before the first hello.
  std::optional<json> target() const;

  // An attempt's socket opened; false when a suspension came during the connect, so it is closed
  // at once.
  bool socket_opened();
  // The gateway accepted the node; false when a suspension came during the handshake, so the
  // connection is closed at once instead of living on unannounced.
  bool handshake_completed();
  bool connected() const { return connected_; }

  struct EndEffect {
    std::chrono::milliseconds delay{0};
    bool log = false;  // the attempt failed for a reason of its own, not because we closed it
  };
  EndEffect attempt_ended(bool failed);

  std::uint64_t last_hello_ms() const { return last_hello_ms_; }
  bool suspended() const { return suspended_; }

 private:
  std::optional<json> worker_;
  std::optional<std::string> worker_json_;
  std::uint64_t last_hello_ms_ = 0;
  openclaw_ws::Backoff backoff_{node_backoff_steps()};
  bool suspended_ = true;
  bool connected_ = false;
  bool socket_open_ = false;
  bool closed_by_us_ = false;
  bool loop_started_ = false;
};

}  // namespace brontal::worker_bridge
