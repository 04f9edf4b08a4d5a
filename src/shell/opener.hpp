#pragma once
// The system's opener, run off the calling thread: it may wait for a browser to start.
#include <string>

namespace brontal::shell {

// Runs the opener utility with the target on the run time's blocking pool; its failure is logged.
void open_in_background(std::string target);

}  // namespace brontal::shell
