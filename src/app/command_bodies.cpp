// Each module registers the bodies it owns; the table itself lives in the dispatcher.
#include "app/dispatcher.hpp"

namespace brontal::app {
void register_commands(Dispatcher& d);
}
namespace brontal::openclaw {
void register_commands(app::Dispatcher& d);
}
namespace brontal::openclaw_ws {
void register_commands(app::Dispatcher& d);
}

namespace brontal::websocket {
void register_commands(app::Dispatcher& d);
}

namespace brontal::app {

void register_all_command_bodies(Dispatcher& d) {
  register_commands(d);
  openclaw::register_commands(d);
  openclaw_ws::register_commands(d);
  websocket::register_commands(d);
}

}  // namespace brontal::app
