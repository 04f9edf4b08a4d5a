#include "app/dispatcher.hpp"
#include "app/lifecycle.hpp"

namespace brontal::app {

void register_commands(Dispatcher& d) {
  d.register_sync("get_device_serial", [](const CommandArgs&, const core::AppHandle&) -> CommandResult {
    auto serial = get_device_serial();
    if (!serial) return fail(serial.error());
    return json(*serial);
  });
  d.register_sync("get_connection_status", [](const CommandArgs&, const core::AppHandle& handle) -> CommandResult {
    return get_connection_status(handle.state<core::AppStateWrapper>());
  });
  d.register_sync("get_openclaw_startup_status", [](const CommandArgs&, const core::AppHandle& handle) -> CommandResult {
    return get_openclaw_startup_status(handle.state<openclaw::OpenClawStartupState>());
  });
}

}  // namespace brontal::app
