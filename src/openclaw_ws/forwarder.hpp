#pragma once
// Turns every gateway event into events of the page.
#include "core/app_handle.hpp"
#include "openclaw_ws/client.hpp"

namespace brontal::openclaw_ws {

// Runs until the queue is closed and empty.
Task<void> forward_events(core::AppHandle handle, EventReceiver rx);
void start_event_forwarder(const asio::any_io_executor& ex, core::AppHandle handle, EventReceiver rx);

}  // namespace brontal::openclaw_ws
