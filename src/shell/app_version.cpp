/*
 * Returns the version text the build passes in as BRONTAL_VERSION.
 */
#include "shell/app_config.hpp"

namespace brontal::shell {

std::string app_version() { return BRONTAL_VERSION; }

}  // namespace brontal::shell
