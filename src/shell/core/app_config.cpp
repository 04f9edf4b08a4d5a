/*
 * Supplies the application's context, here a value-initialised one with nothing filled in.
 */
#include "shell/app_config.hpp"

namespace brontal::shell {
ApplicationContext build_application_context() { return {}; }
}  // namespace brontal::shell
