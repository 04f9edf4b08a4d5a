// Each module registers the bodies it owns; the table itself lives in the dispatcher.
#include "app/dispatcher.hpp"

namespace brontal::app {
void register_app_commands(Dispatcher& d);
}
namespace brontal::openclaw {
void register_config_commands(app::Dispatcher& d);
void register_process_commands(app::Dispatcher& d);
void register_bootstrap_commands(app::Dispatcher& d);
}  // namespace brontal::openclaw
namespace brontal::openclaw_ws {
void register_chat_commands(app::Dispatcher& d);
}

namespace brontal::app {

void register_all_command_bodies(Dispatcher& d) {
  register_app_commands(d);
  openclaw::register_config_commands(d);
  openclaw::register_process_commands(d);
  openclaw::register_bootstrap_commands(d);
  openclaw_ws::register_chat_commands(d);
}

}  // namespace brontal::app
