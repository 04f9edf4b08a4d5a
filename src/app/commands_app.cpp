#include "app/dispatcher.hpp"

namespace brontal::app {
void register_app_commands(Dispatcher&) {}
}  // namespace brontal::app
