#include "app/run.hpp"

#include <cstdio>
#include <exception>
#include <optional>

#include <pthread.h>

#include "app/commands.hpp"
#include "app/exit_signals.hpp"
#include "app/lifecycle.hpp"
#include "openclaw/model_settings.hpp"
#include "openclaw_ws/ws_state.hpp"
#include "shell/app_config.hpp"

namespace brontal::app {

namespace {

constexpr std::size_t kContextStackSize = 8 * 1024 * 1024;

struct ContextBuild {
  std::optional<shell::ApplicationContext> context;
};

void* build_context_entry(void* arg) {
  auto* out = static_cast<ContextBuild*>(arg);
  try {
    out->context = shell::build_application_context();
  } catch (const std::exception& e) {
    report_panic("application context", e.what());
  } catch (...) {
    report_panic("application context", "unknown exception");
  }
  return nullptr;
}

// Builds the context on a thread of its own with an 8 MiB stack and waits for it. Exit status
// 101 on failure, as for any panic that ends the program.
std::optional<shell::ApplicationContext> build_context_on_big_stack(int& exit_code) {
  ContextBuild build;
  pthread_attr_t attr;
  pthread_t thread;
  bool created = pthread_attr_init(&attr) == 0 && pthread_attr_setstacksize(&attr, kContextStackSize) == 0 &&
                 pthread_create(&thread, &attr, build_context_entry, &build) == 0;
  pthread_attr_destroy(&attr);
  if (!created) {
    report_panic("main", "unable to create thread with 8MiB stack");
    exit_code = 101;
    return std::nullopt;
  }
  pthread_join(thread, nullptr);
  if (!build.context) exit_code = 101;
  return std::move(build.context);
}

}  // namespace

int run(shell::Backend& backend, const RunOptions& options) {
  // Before any thread exists, so every later thread leaves the exit signals to the watcher.
  block_exit_signals();

  logger::init_logger(options.logger);
  openclaw::load_model_settings_from_openclaw();
  install_panic_hook();

  // The back end brings the opener, updater and process plugins with it.
  Runtime rt;
  Runtime::set_current(&rt);
  auto core = std::make_shared<core::AppCore>();
  core->backend = &backend;
  core::AppHandle handle(core);

  register_shared_states(core->states);

  auto dispatcher = std::make_shared<core::Dispatcher>();
  register_all_command_bodies(*dispatcher);

  core::RunHooks hooks;
  hooks.invoke = [dispatcher, handle](core::Invocation&& call) { return dispatcher->handle(std::move(call), handle); };
  hooks.setup = [handle] { handle.state<openclaw_ws::OpenClawWsState>().set_app_handle(handle); };
  hooks.on_run_event = [handle](const core::RunEvent& event) {
    stop_openclaw_on_app_event(handle, run_event_reason(event.kind));
  };

  int exit_code = 0;
  auto context = build_context_on_big_stack(exit_code);
  if (!context) {
    rt.shutdown();
    Runtime::set_current(nullptr);
    return exit_code;
  }

  int code;
  {
    ExitSignalWatch signals([&backend](int) { backend.post_main([&backend] { backend.request_exit(0); }); });
    code = backend.run(*context, std::move(hooks));
  }
  rt.shutdown();
  // The back end may keep the handle past this point, but the states hold objects of the run
  // time (the gateway client's queues): they go while it still exists.
  core->states.clear();
  Runtime::set_current(nullptr);
  return code;
}

}  // namespace brontal::app
