/*
 * A small state machine tells the caller whether to send a frame, hold it or give up, and each
 * transition also settles what happens to the held frames.
 */
#include "openclaw_ws/outbound_slot.hpp"

namespace brontal::openclaw_ws {

Result<OutboundSlot::Route> OutboundSlot::route() const {
  switch (state_) {
    case State::Empty:
      return fail("WebSocket not ready");
    case State::Dead:
      return fail("channel closed");
    case State::Waiting:
      return Route::Hold;
    case State::Open:
      break;
  }
  return Route::Send;
}

void OutboundSlot::opened() {
  state_ = State::Waiting;
  held_.clear();
}

std::vector<std::string> OutboundSlot::completed() {
  state_ = State::Open;
  // Swaps in an empty list, so no held frame is handed out twice.
  return std::exchange(held_, {});
}

void OutboundSlot::failed() {
  state_ = State::Dead;
  held_.clear();
}

void OutboundSlot::emptied() {
  state_ = State::Empty;
  held_.clear();
}

}  // namespace brontal::openclaw_ws
