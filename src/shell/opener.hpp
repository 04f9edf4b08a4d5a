#pragma once
// The system's opener. It is started at once, so a failure to start it is the caller's error; its
// end is awaited off the calling thread, since it may wait for a browser to start.
#include <string>

#include "common/result.hpp"

namespace brontal::shell {

// Starts the opener utility with the target; how it ends is logged.
Result<void> open_with_system(const std::string& target);

}  // namespace brontal::shell
