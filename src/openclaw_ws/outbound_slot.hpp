#pragma once
// The writer slot of the link: where the frame of a request goes. Frames queued while the
// handshake runs wait for it and go out in order once it completes; they are lost with a failed
// handshake, after which the slot still holds the dead queue, so requests fail at once.
#include <string>
#include <vector>

#include "common/result.hpp"

namespace brontal::openclaw_ws {

class OutboundSlot {
 public:
  enum class Route { Send, Hold };

  // Where a frame goes now, or why it can't go: "WebSocket not ready" without a socket,
  // "channel closed" after a failed handshake.
  Result<Route> route() const;
  // Keeps a frame for the handshake's end (only when `route` says Hold).
  void hold(std::string text) { held_.push_back(std::move(text)); }

  // A socket opened: a new queue, whose frames wait for the handshake.
  void opened();
  // The handshake completed: the frames that waited, in order; later frames go straight out.
  std::vector<std::string> completed();
  // The handshake failed: the waiting frames go with the attempt.
  void failed();
  // The link ended or the client disconnected: no queue at all.
  void emptied();

 private:
  enum class State { Empty, Waiting, Open, Dead };
  State state_ = State::Empty;
  std::vector<std::string> held_;
};

}  // namespace brontal::openclaw_ws
