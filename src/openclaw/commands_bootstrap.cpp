#include "app/dispatcher.hpp"

namespace brontal::openclaw {
void register_bootstrap_commands(app::Dispatcher&) {}
}  // namespace brontal::openclaw
