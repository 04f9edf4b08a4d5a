#include "app/dispatcher.hpp"

namespace brontal::openclaw {
void register_config_commands(app::Dispatcher&) {}
}  // namespace brontal::openclaw
