/*
 * A coroutine drains the queue of gateway events and emits each one to the page, ending when the
 * queue yields nothing more.
 */
#include "openclaw_ws/forwarder.hpp"

#include "openclaw/gateway_protocol.hpp"

namespace brontal::openclaw_ws {

Task<void> forward_events(core::AppHandle handle, EventReceiver rx) {
  for (;;) {
    auto ev = co_await rx.recv();
    if (!ev) co_return;
    // The record's keys reach the page in member order: type, event, payload.
    ordered_json payload = ev->to_json();
    (void)handle.emit(openclaw::gateway::kPageGatewayEvent, payload);
    // A chat event goes out twice: first under the general name, then with the same payload under
    // the chat name.
    if (ev->event == openclaw::gateway::kEventChat) (void)handle.emit(openclaw::gateway::kPageChatEvent, payload);
  }
}

void start_event_forwarder(const asio::any_io_executor& ex, core::AppHandle handle, EventReceiver rx) {
  spawn_detached(ex, forward_events(std::move(handle), std::move(rx)), "event forwarder");
}

}  // namespace brontal::openclaw_ws
