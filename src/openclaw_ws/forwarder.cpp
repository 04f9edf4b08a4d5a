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
    if (ev->event == openclaw::gateway::kEventChat) (void)handle.emit(openclaw::gateway::kPageChatEvent, payload);
  }
}

void start_event_forwarder(const asio::any_io_executor& ex, core::AppHandle handle, EventReceiver rx) {
  asio::co_spawn(ex, forward_events(std::move(handle), std::move(rx)), [](std::exception_ptr e) {
    if (!e) return;
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      report_panic("event forwarder", ex.what());
    } catch (...) {
      report_panic("event forwarder", "unknown exception");
    }
  });
}

}  // namespace brontal::openclaw_ws
