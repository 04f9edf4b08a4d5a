#pragma once
// The backend link's rules as a machine: connect (within the handshake limit), ping at once and
// then every interval, drop a connection after missed pongs or a write that does not finish,
// write the queue with a few frames in flight, hand every incoming message on, and after any end
// tell the worker bridge and connect again after the pause. Events go in with the time they are
// handled; actions come out for the loop around it to perform (websocket/link.cpp).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <variant>
#include <vector>

#include "common/json.hpp"
#include "common/link_machine.hpp"
#include "common/result.hpp"
#include "common/timings.hpp"
#include "websocket/messages.hpp"

namespace brontal::websocket {

struct LinkTimings {
  std::chrono::milliseconds ping_interval = timing(Timing::BackendPingInterval);
  std::chrono::milliseconds reconnect_delay = timing(Timing::BackendReconnectDelay);
  // A peer that takes the TCP connection but never finishes the upgrade must not hold the loop.
  std::chrono::milliseconds handshake_limit = timing(Timing::BackendHandshakeLimit);
  // Pings in a row without a pong after which the connection counts as lost.
  int missed_pongs_limit = 2;
  // A write that takes longer (a backend that stopped reading) ends the connection as missed
  // pongs do: two ping intervals.
  std::chrono::milliseconds write_limit = timing(Timing::BackendWriteLimit);
};

namespace link_event {
struct Start {};
struct Opened {
  std::uint64_t connection = 0;
};
struct OpenFailed {
  std::uint64_t connection = 0;
  std::string error;
};
struct FrameIn {
  std::uint64_t connection = 0;
  link::Frame frame;
};
// An item taken from the queue, only while the machine wants one.
struct Outbound {
  OutboundItem item;
};
struct Written {
  std::uint64_t connection = 0;
  std::uint64_t write = 0;
  Result<void> outcome;
};
struct TimerFired {};
// The worker bridge has taken in the end of a connection or of an attempt.
struct BridgeDone {};
struct Stop {};
}  // namespace link_event

using LinkEvent = std::variant<link_event::Start, link_event::Opened, link_event::OpenFailed, link_event::FrameIn,
                               link_event::Outbound, link_event::Written, link_event::TimerFired,
                               link_event::BridgeDone, link_event::Stop>;

namespace link_action {
// Open a connection; Opened or OpenFailed follows.
struct Connect {
  std::uint64_t connection = 0;
  std::string address;
};
// The connection is taken: read its frames, one at a time, each once the last is handled.
struct Read {
  std::uint64_t connection = 0;
};
// Give up an attempt under way; nothing more is heard of it.
struct AbandonConnect {
  std::uint64_t connection = 0;
};
// Queue a frame on the connection; Written follows, in the order queued.
struct WriteText {
  std::uint64_t connection = 0;
  std::uint64_t write = 0;
  std::string text;
};
struct WritePing {
  std::uint64_t connection = 0;
  std::uint64_t write = 0;
};
struct CloseConnection {
  std::uint64_t connection = 0;
};
struct BridgeConnected {};
// BridgeDone follows once the bridge is told.
struct MarkDisconnected {
  std::string reason;
};
// A message for the worker bridge and then the command handling, both awaited.
struct Deliver {
  json message;
};
// Queued items that are done with: written, or lost with their write.
struct Release {
  std::size_t cost = 0;
};
// Items whose write never began go back in front of the queue, in order.
struct Requeue {
  std::deque<OutboundItem> items;
};
// The machine's one timer; TimerFired follows once it is due. kNever: no timer.
struct ArmTimer {
  link::Time at = link::kNever;
};
// The loop ends.
struct Finish {};
}  // namespace link_action

using LinkAction =
    std::variant<link_action::Connect, link_action::Read, link_action::AbandonConnect, link_action::WriteText, link_action::WritePing,
                 link_action::CloseConnection, link_action::BridgeConnected, link_action::MarkDisconnected,
                 link_action::Deliver, link_action::Release, link_action::Requeue, link_action::ArmTimer,
                 link_action::Finish>;

class LinkMachine {
 public:
  // Frames handed to the connection and not yet written, at most: enough to keep a burst moving
  // without waiting for each write, little enough to put back when a write fails.
  static constexpr std::size_t kWindowItems = 64;
  static constexpr std::size_t kWindowBytes = 1024 * 1024;

  // The sign-in's values build the address and mask the token in log lines.
  LinkMachine(std::string gateway_url, std::uint64_t user_id, std::uint64_t device_id, std::string token,
              LinkTimings timings);

  std::vector<LinkAction> on(LinkEvent event, link::Time now);

  // Whether the loop should hand over the next queued item.
  bool wants_outbound() const;
  bool finished() const { return phase_ == Phase::Finished; }

 private:
  enum class Phase { Idle, Connecting, Serving, Ending, Pausing, Finished };
  struct InFlight {
    std::uint64_t write = 0;
    bool ping = false;
    OutboundItem item;  // a text frame's, kept until written so it can go back to the queue
  };
  using Actions = std::vector<LinkAction>;

  void attempt(Actions& out, link::Time now);
  void opened(Actions& out, link::Time now);
  void connect_failed(Actions& out, const std::string& error);
  void serve(Actions& out, link::Time now);
  void frame_in(Actions& out, link::Frame frame, link::Time now);
  void written(Actions& out, link_event::Written done, link::Time now);
  void send_item(Actions& out, OutboundItem item, link::Time now);
  // The connection ended: logged by the caller; the bridge is told, then the pause follows.
  void lost(Actions& out);
  void stop(Actions& out);
  void arm(Actions& out);
  link::Time deadline() const;
  std::string redacted(std::string text) const;

  const std::string gateway_url_;
  const std::uint64_t user_id_;
  const std::uint64_t device_id_;
  const std::string token_;
  const LinkTimings timings_;
  Phase phase_ = Phase::Idle;
  bool stopping_ = false;
  link::Time armed_ = link::kNever;

  std::uint64_t connection_ = 0;  // the attempt or connection in hand
  link::Time connect_deadline_ = link::kNever;
  link::Time pause_end_ = link::kNever;

  // Serving.
  link::PingSchedule pings_;
  int unanswered_ = 0;
  std::uint64_t next_write_ = 0;
  std::deque<InFlight> in_flight_;
  std::size_t in_flight_bytes_ = 0;
  link::Time head_since_ = link::kNever;  // when the oldest write in flight became the oldest
};

}  // namespace brontal::websocket
