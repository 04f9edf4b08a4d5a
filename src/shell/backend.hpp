#pragma once
// A shell back end as the application starts it: what the modules see of it, and the event
// loop, which needs the shell's own description of the application.
#include "core/shell_backend.hpp"
#include "shell/app_config.hpp"

namespace brontal::shell {

class Backend : public core::ShellBackend {
 public:
  // Runs the event loop on the calling thread until the application ends; returns the exit code.
  virtual int run(const ApplicationContext& context, core::RunHooks hooks) = 0;
};

}  // namespace brontal::shell
