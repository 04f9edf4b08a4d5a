#pragma once
// The gateway client's connection task as a machine: the wait before each attempt by the count of
// failures, the open limit, the listener check, the handshake (shared with the node role), the
// writer's pings and what the end of a link does to the client's state. Each step answers with the
// client-side effects to apply and, last, the one thing to wait for; the task on the client's
// strand performs them and feeds back what happened.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/link_machine.hpp"
#include "common/result.hpp"
#include "common/timings.hpp"
#include "openclaw_ws/backoff.hpp"
#include "openclaw_ws/frames.hpp"
#include "openclaw_ws/handshake.hpp"
#include "openclaw_ws/handshake_machine.hpp"

namespace brontal::openclaw_ws {

// The waits of the connection task and of the operations.
struct ClientTimings {
  // TCP connect and upgrade together; a peer that stalls them fails the attempt.
  std::chrono::milliseconds open_limit = timing(Timing::OperatorOpenLimit);
  std::chrono::milliseconds challenge_wait = timing(Timing::OperatorChallengeWait);
  std::chrono::milliseconds hello_wait = timing(Timing::OperatorHelloWait);
  std::chrono::milliseconds request_timeout{30000};
  std::chrono::milliseconds ping_interval = timing(Timing::OperatorPingInterval);
  std::chrono::milliseconds approval_retry{30000};
  Backoff::Steps backoff = Backoff::gateway_steps();
  std::chrono::milliseconds toggle_skill_pause{1000};
};

namespace conn_event {
struct Start {};
struct PauseOver {};  // the wait ran out, or a disconnect cut it short
struct Opened {
  std::string token;  // what this attempt sends, read as the socket opens
};
struct OpenFailed {
  std::string error;
};
struct ListenerChecked {
  std::optional<std::string> refusal;  // why the token is not sent to this listener
};
struct FrameIn {
  link::Frame frame;
};
struct TimerFired {};
struct Built {
  ConnectFrame frame;
};
struct Written {
  Result<void> outcome;
};
}  // namespace conn_event

using ConnEvent = std::variant<conn_event::Start, conn_event::PauseOver, conn_event::Opened, conn_event::OpenFailed,
                               conn_event::ListenerChecked, conn_event::FrameIn, conn_event::TimerFired,
                               conn_event::Built, conn_event::Written>;

namespace conn_action {
// What to wait for; each step ends with exactly one of these, or Finish.
struct Pause {
  link::Time until;
};
struct Connect {
  std::string url;
  link::Time until;  // the open limit: TimerFired when it passes first
};
struct CheckListener {};
struct Read {
  link::Time until;  // TimerFired when nothing comes before
};
struct Wait {
  link::Time until;
};
// Load the identity and have the role build "connect" with it.
struct Build {};
struct WriteConnect {
  std::string text;
};
struct Finish {};

// Effects on the client, applied at once.
struct TakeLink {};  // the socket the attempt opened is the client's link now
struct CloseLink {};
struct SetStatus {
  OpenClawStatus status;
};
struct FailChats {
  std::string reason;
};
// The writer slot: a new queue at the socket's open; the held frames go out (Completed), die with
// a failed handshake (Failed) or the slot empties with the link (Emptied).
struct Slot {
  enum class Change { Opened, Completed, Failed, Emptied };
  Change change;
};
struct StartPairing {
  std::string request_id;
};
struct HandleText {
  std::string text;
};
struct SendPing {};
}  // namespace conn_action

using ConnAction =
    std::variant<conn_action::Pause, conn_action::Connect, conn_action::CheckListener, conn_action::Read,
                 conn_action::Wait, conn_action::Build, conn_action::WriteConnect, conn_action::Finish,
                 conn_action::TakeLink, conn_action::CloseLink, conn_action::SetStatus, conn_action::FailChats,
                 conn_action::Slot, conn_action::StartPairing, conn_action::HandleText, conn_action::SendPing>;

class ConnectionMachine {
 public:
  // `check_listener`: each opened socket to this machine's port is checked before anything is sent.
  ConnectionMachine(std::string url, ClientTimings timings, bool check_listener);

  std::vector<ConnAction> on(ConnEvent event, link::Time now);
  // Disconnect: the task ends at its next look, and a link that ends now ends the attempt at once.
  void stop() { shutdown_ = true; }
  bool stopping() const { return shutdown_; }

  // The role of the attempt under way, for building its "connect" frame.
  OperatorRole* role() { return role_.get(); }
  const Backoff& backoff() const { return backoff_; }

 private:
  enum class Phase { Idle, Pausing, Connecting, Checking, Handshaking, Serving, Finished };
  using Actions = std::vector<ConnAction>;

  void top(Actions& out, link::Time now);
  void connect_now(Actions& out, link::Time now);
  void connect_failed(Actions& out, const std::string& why, link::Time now);
  void socket_open(Actions& out, link::Time now);
  void handshake_step(Actions& out, HandshakeMachine::Step step, link::Time now);
  void serve(Actions& out, link::Time now);
  void link_ended(Actions& out, link::Time now);
  void finish(Actions& out);

  const std::string url_;
  const ClientTimings timings_;
  const bool check_listener_;
  Backoff backoff_;
  Phase phase_ = Phase::Idle;
  bool shutdown_ = false;
  link::Time open_deadline_ = link::kNever;
  std::unique_ptr<OperatorRole> role_;
  std::unique_ptr<HandshakeMachine> handshake_;
  link::PingSchedule pings_;
  std::string token_;
};

}  // namespace brontal::openclaw_ws
