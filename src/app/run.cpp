// Placeholder until the start-up spine lands: enough to open a window on the page.
#include "app/run.hpp"

#include "app/dispatcher.hpp"
#include "shell/app_config.hpp"

namespace brontal::app {

int run(shell::ShellBackend& backend) {
  Runtime rt;
  Runtime::set_current(&rt);
  auto core = std::make_shared<AppCore>();
  core->backend = &backend;
  AppHandle handle(core);
  auto dispatcher = std::make_shared<Dispatcher>();
  register_all_command_bodies(*dispatcher);
  auto context = shell::build_application_context();
  shell::RunHooks hooks;
  hooks.setup = [] {};
  hooks.invoke = [dispatcher, handle](shell::Invocation&& call) { return dispatcher->handle(std::move(call), handle); };
  hooks.on_run_event = [](const shell::RunEvent&) {};
  int code = backend.run(context, std::move(hooks));
  rt.shutdown();
  return code;
}

}  // namespace brontal::app
