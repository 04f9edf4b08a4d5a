#pragma once
// A worker node session's decisions without a socket: what each message of an attempt means,
// and the session state that hellos, suspensions and the ends of connections change. The
// session's strand owns one of these and acts on what it returns.
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "common/json.hpp"
#include "common/link_machine.hpp"
#include "common/result.hpp"
#include "common/timings.hpp"
#include "net/websocket.hpp"
#include "openclaw_ws/backoff.hpp"
#include "openclaw_ws/handshake_machine.hpp"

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

// The node's side of the shared handshake: each way the handshake can go wrong ends the attempt
// with its own text.
class NodeRole final : public openclaw_ws::HandshakeRole {
 public:
  NodeRole(std::chrono::milliseconds challenge_wait, std::chrono::milliseconds response_wait)
      : challenge_wait_(challenge_wait), response_wait_(response_wait) {}
  std::chrono::milliseconds challenge_wait() const override { return challenge_wait_; }
  std::chrono::milliseconds answer_wait() const override { return response_wait_; }
  std::optional<std::expected<std::string, openclaw_ws::HandshakeEnd>> challenge_frame(
      const link::Frame& frame) override;
  std::expected<std::string, openclaw_ws::HandshakeEnd> challenge_missed() override;
  openclaw_ws::HandshakeEnd build_failed(const std::string& error) override;
  openclaw_ws::HandshakeEnd send_failed(const std::string& error) override;
  std::optional<openclaw_ws::HandshakeEnd> answer_frame(const link::Frame& frame,
                                                        const std::string& request_id) override;
  openclaw_ws::HandshakeEnd answer_missed() override;

 private:
  NodeHandshake handshake_;
  std::chrono::milliseconds challenge_wait_;
  std::chrono::milliseconds response_wait_;
};

// 1, 2, 4, 8, 16 s, then 30 s for ever.
openclaw_ws::Backoff::Steps node_backoff_steps();

// A worker counts as gone once its last hello is older than this.
inline constexpr std::chrono::milliseconds kWorkerStaleLimit{45'000};

class NodeSessionState {
 public:
  struct HelloEffect {
    bool start_loop = false;  // the first hello of the session
    bool close_link = false;  // the description changed under a live connection
  };
  // Nothing happens once the session is retired.
  HelloEffect hello(json worker, std::uint64_t now_ms);

  struct SuspendEffect {
    bool close_link = false;  // a connection or an attempt's socket is open
    bool log = false;         // the session was not suspended before
  };
  // `for_good`: the session takes no hello from now on (sign-out).
  SuspendEffect suspend(bool for_good = false);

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
  bool retired() const { return retired_; }

 private:
  std::optional<json> worker_;
  std::optional<std::string> worker_json_;
  std::uint64_t last_hello_ms_ = 0;
  openclaw_ws::Backoff backoff_{node_backoff_steps()};
  bool suspended_ = true;
  bool retired_ = false;
  bool connected_ = false;
  bool socket_open_ = false;
  bool closed_by_us_ = false;
  bool loop_started_ = false;
};

struct NodeTimings {
  std::chrono::milliseconds challenge_wait = timing(Timing::NodeChallengeWait);
  std::chrono::milliseconds response_wait = timing(Timing::NodeResponseWait);
  std::chrono::milliseconds ping_interval = timing(Timing::NodePingInterval);
};

namespace node_event {
struct Start {};
struct Woken {};  // a hello, for a loop that waits for one
struct Opened {};
struct OpenFailed {
  std::string error;
};
struct FrameIn {
  link::Frame frame;
};
struct TimerFired {};
struct Built {
  Result<openclaw_ws::ConnectFrame> frame;
};
struct Written {
  Result<void> outcome;
};
struct Forwarded {};
}  // namespace node_event

using NodeEvent = std::variant<node_event::Start, node_event::Woken, node_event::Opened, node_event::OpenFailed,
                               node_event::FrameIn, node_event::TimerFired, node_event::Built, node_event::Written,
                               node_event::Forwarded>;

namespace node_action {
// What to wait for; each step ends with exactly one of these.
struct WaitForHello {};
struct Connect {};  // to the local gateway, without a limit of its own
struct Read {
  link::Time until;  // TimerFired when nothing comes before
};
struct Build {
  json worker;
  std::string nonce;
};
struct WriteConnect {
  std::string text;
};
// Relay one invocation request to the registry; Forwarded follows.
struct Forward {
  json payload;
};
struct Sleep {
  link::Time until;  // then TimerFired
};
// Effects, applied at once.
struct CloseLink {};
struct SendPing {};
}  // namespace node_action

using NodeAction = std::variant<node_action::WaitForHello, node_action::Connect, node_action::Read,
                                node_action::Build, node_action::WriteConnect, node_action::Forward,
                                node_action::Sleep, node_action::CloseLink, node_action::SendPing>;

// A session's connection loop: idle until a hello, then connect, hand-shake in the node role,
// ping at once and every interval, relay invocation requests, and after each end back off (or go
// idle when suspended). The session's hellos and suspensions change `state()` between steps.
class NodeLinkMachine {
 public:
  NodeLinkMachine(std::uint64_t device_id, NodeTimings timings)
      : device_id_(device_id), timings_(timings), pings_(timings.ping_interval) {}

  std::vector<NodeAction> on(NodeEvent event, link::Time now);

  NodeSessionState& state() { return state_; }
  const NodeSessionState& state() const { return state_; }
  // Whether the loop waits for a hello.
  bool idle() const { return phase_ == Phase::Idle; }
  // A retired session's loop ends instead of waiting for a hello that would never count.
  bool finished() const { return phase_ == Phase::Finished; }

 private:
  enum class Phase { Starting, Idle, Connecting, Handshaking, Connected, BackingOff, Finished };
  using Actions = std::vector<NodeAction>;

  void top(Actions& out, link::Time now);
  void handshake_step(Actions& out, openclaw_ws::HandshakeMachine::Step step, link::Time now);
  void serve(Actions& out, link::Time now);
  void ended(Actions& out, const Result<void>& outcome, link::Time now);

  const std::uint64_t device_id_;
  const NodeTimings timings_;
  NodeSessionState state_;
  Phase phase_ = Phase::Starting;
  json worker_;  // the description of the attempt under way
  std::unique_ptr<NodeRole> role_;
  std::unique_ptr<openclaw_ws::HandshakeMachine> handshake_;
  link::PingSchedule pings_;
};

}  // namespace brontal::worker_bridge
