#include "app/dispatcher.hpp"

namespace brontal::openclaw {
void register_process_commands(app::Dispatcher&) {}
}  // namespace brontal::openclaw
