/*
 * Gives the dispatcher's table the bodies of three synchronous status commands, which take no
 * arguments. Two fetch their state from the handle on each call; the serial command turns a failed
 * lookup into the command's error.
 */
#include "app/dispatcher.hpp"
#include "app/lifecycle.hpp"

namespace brontal::app {

void register_app_commands(Dispatcher& d) {
  d.register_sync("get_device_serial", [](const CommandArgs&, const AppHandle&) -> CommandResult {
    auto serial = get_device_serial();
    if (!serial) return fail(serial.error());
    return json(*serial);
  });
  d.register_sync("get_connection_status", [](const CommandArgs&, const AppHandle& handle) -> CommandResult {
    return get_connection_status(handle.state<AppStateWrapper>());
  });
  d.register_sync("get_openclaw_startup_status", [](const CommandArgs&, const AppHandle& handle) -> CommandResult {
    return get_openclaw_startup_status(handle.state<OpenClawStartupState>());
  });
}

}  // namespace brontal::app
