#include "openclaw_ws/forwarder.hpp"

namespace brontal::openclaw_ws {

Task<void> forward_events(app::AppHandle handle, EventReceiver rx) {
  for (;;) {
    auto ev = co_await rx.recv();
    if (!ev) co_return;
    // The record's keys reach the page in member order: type, event, payload.
    ordered_json payload = ev->to_json();
    (void)handle.emit_ordered(kGatewayEventName, payload);
    if (ev->event == "chat") (void)handle.emit_ordered(kChatEventName, payload);
  }
}

void start_event_forwarder(const asio::any_io_executor& ex, app::AppHandle handle, EventReceiver rx) {
  spawn_detached(ex, forward_events(std::move(handle), std::move(rx)), "event forwarder");
}

}  // namespace brontal::openclaw_ws
