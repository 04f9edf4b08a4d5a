#pragma once
// Turns every gateway event into events of the page.
#include "app/app_handle.hpp"
#include "openclaw_ws/client.hpp"

namespace brontal::openclaw_ws {

inline constexpr const char* kGatewayEventName = "openclaw-gateway-event";
inline constexpr const char* kChatEventName = "openclaw-chat-event";

// Runs until the queue is closed and empty.
Task<void> forward_events(app::AppHandle handle, EventReceiver rx);
void start_event_forwarder(const asio::any_io_executor& ex, app::AppHandle handle, EventReceiver rx);

}  // namespace brontal::openclaw_ws
