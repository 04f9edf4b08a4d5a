/*
 * Binds the commands that start the gateway set-up, change the model and import a skill to their
 * bodies, and gives the first two what they need from the gateway client. Each body turns page
 * arguments into a call and its outcome into JSON or an error. The client is looked up when a
 * session sync runs, not when the command starts, so a client that appears during the work is
 * still used.
 */
#include "app/dispatcher.hpp"
#include "openclaw/bootstrap.hpp"
#include "openclaw/manager.hpp"
#include "openclaw/model_commands.hpp"
#include "openclaw/scope_repair.hpp"
#include "openclaw/skills.hpp"
#include "openclaw_ws/client.hpp"
#include "openclaw_ws/ws_state.hpp"

namespace brontal::openclaw {

namespace {

using openclaw_ws::OpenClawWsState;

// Takes the client by value so the coroutine frame owns a reference until it finishes, whatever
// happens to the caller's copy.
Task<bool> client_connected(std::shared_ptr<openclaw_ws::OpenClawWebSocketClient> client) {
  co_return client->get_status().connected;
}

// The main-session sync over the shared client, as it stands at the moment of the sync.
AsyncResult<void> sync_main_session_model_with_gateway(OpenClawWsState& ws, std::string provider_key,
                                                       std::string model_id) {
  // Stays empty when there is no client yet, which the sync accepts as nothing to do.
  std::optional<MainSessionClient> view;
  if (auto client = ws.get_client()) {
    MainSessionClient c;
    // Both closures hold their own reference, so the client outlives its replacement in the shared
    // state while this sync is running.
    c.connected = [client] { return client_connected(client); };
    c.request = [client](std::string method, json params) {
      return client->request(std::move(method), std::move(params));
    };
    view = std::move(c);
  }
  co_return co_await sync_main_session_model_via(std::move(view), std::move(provider_key), std::move(model_id));
}

// Captures the handle rather than the state or a client, so each call of the returned function
// looks both up afresh.
MainSessionModelSync main_session_sync_for(app::AppHandle handle) {
  return [handle](std::string provider_key, std::string model_id) {
    return sync_main_session_model_with_gateway(handle.state<OpenClawWsState>(), std::move(provider_key),
                                                std::move(model_id));
  };
}

Task<app::CommandResult> bootstrap_openclaw_body(app::CommandArgs, app::AppHandle handle) {
  BootstrapEnv env = bootstrap_env_for(handle);
  // These hooks are set before the environment is moved into the bootstrap call; afterwards this
  // copy must not be used.
  env.ensure_backend_gateway_write_access = [] { return ensure_backend_gateway_write_access(); };
  env.ensure_initialized = [handle] { return handle.state<OpenClawWsState>().ensure_initialized(); };
  env.sync_main_session_model = main_session_sync_for(handle);
  auto done = co_await bootstrap_openclaw(std::move(env), handle.state<OpenClawState>());
  if (!done) co_return fail(done.error());
  co_return json(nullptr);
}

Task<app::CommandResult> set_model_config_body(app::CommandArgs args, app::AppHandle handle) {
  // The keys are read by hand here, so a key renamed in the field table of ModelConfigArgs has to
  // be renamed here as well.
  ModelConfigArgs m;
  m.provider_key = args.get<std::optional<std::string>>("providerKey");
  m.model_id = args.get<std::string>("modelId");
  m.model_name = args.get<std::optional<std::string>>("modelName");
  m.api_key = args.get<std::optional<std::string>>("apiKey");
  m.base_url = args.get<std::optional<std::string>>("baseUrl");
  // The closing true is the overwrite flag: a model change replaces what the file already selects.
  ModelConfigWriter write = [](UserModelConfig c) {
    return OpenClawManager::write_user_config_with_model(std::move(c.provider_key), std::move(c.model_id),
                                                         std::move(c.model_name), std::move(c.api_key),
                                                         std::move(c.base_url), true);
  };
  auto done = co_await set_model_config_with(std::move(m), std::move(write), main_session_sync_for(handle));
  if (!done) co_return fail(done.error());
  co_return json(nullptr);
}

// The file work runs inside the task itself, as the page expects it to.
Task<app::CommandResult> import_skill_body(app::CommandArgs args, app::AppHandle) {
  // There is no co_await here, so the import holds its thread until the files are done.
  auto r = import_skill(args.get<std::string>("sourcePath"), args.get<std::string>("scope"),
                        args.get<bool>("overwrite"));
  if (!r) co_return fail(r.error());
  co_return to_json(*r);
}

}  // namespace

void register_bootstrap_commands(app::Dispatcher& d) {
  d.register_task("bootstrap_openclaw", bootstrap_openclaw_body);
  d.register_task("set_model_config", set_model_config_body);
  d.register_task("import_skill", import_skill_body);
}

}  // namespace brontal::openclaw
