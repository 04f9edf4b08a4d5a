#pragma once
#include "shell/backend.hpp"
#include "logger/logger.hpp"

namespace brontal::app {

struct RunOptions {
  logger::LoggerOptions logger;  // the headless driver sends the console copy to stderr
};

// The whole start-up; runs the shell's event loop on the calling (main) thread and returns
// the process's exit code when the loop ends.
int run(shell::Backend& backend, const RunOptions& options = {});

}  // namespace brontal::app
