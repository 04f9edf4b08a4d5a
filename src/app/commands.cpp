// The application's own status commands, and the registration of every module's bodies.
#include "app/commands.hpp"

#include "app/lifecycle.hpp"
#include "openclaw/commands.hpp"
#include "openclaw/startup_status.hpp"
#include "openclaw_ws/commands.hpp"
#include "security/commands.hpp"
#include "server/commands.hpp"
#include "weixin/commands.hpp"

namespace brontal::app {

namespace {

using core::AppHandle;
using core::NoArgs;

void register_commands(core::Dispatcher& d) {
  d.sync<NoArgs>("get_device_serial", [](const NoArgs&, const AppHandle&) { return get_device_serial(); });
  d.sync<NoArgs>("get_openclaw_startup_status", [](const NoArgs&, const AppHandle& handle) {
    return get_openclaw_startup_status(handle.state<openclaw::OpenClawStartupState>());
  });
}

}  // namespace

void register_all_command_bodies(core::Dispatcher& d) {
  // The unqualified name finds the function in the unnamed namespace above, while the qualified
  // calls below go to the modules. A new module has to be added to this list, or its commands get
  // no bodies from here.
  register_commands(d);
  openclaw::register_commands(d);
  openclaw_ws::register_commands(d);
  security::register_commands(d);
  weixin::register_commands(d);
  server::register_commands(d);
}

}  // namespace brontal::app
