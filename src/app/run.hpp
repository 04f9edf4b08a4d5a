#pragma once
#include "shell/shell.hpp"

namespace brontal::app {

// The whole start-up; runs the shell's event loop on the calling (main) thread and returns
// the process's exit code when the loop ends.
int run(shell::ShellBackend& backend);

}  // namespace brontal::app
