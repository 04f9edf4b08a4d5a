#pragma once
#include "core/dispatcher.hpp"

namespace brontal::app {

// Registers the application's own bodies and every module's.
void register_all_command_bodies(core::Dispatcher& d);

}  // namespace brontal::app
