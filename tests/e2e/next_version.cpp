// Linked ahead of the core library, this makes the update journey's "newer" program: the same
// program reporting the next version.
#include "shell/app_config.hpp"

namespace brontal::shell {

std::string app_version() { return "0.2.33"; }

}  // namespace brontal::shell
