// The security module's command bodies.
#include "security/commands.hpp"

#include "openclaw_ws/client.hpp"
#include "openclaw_ws/commands.hpp"
#include "openclaw_ws/ws_state.hpp"
#include "security/config_snapshot_load.hpp"
#include "security/exec_target.hpp"
#include "security/settings_service.hpp"

namespace brontal::security {

namespace {

using core::AppHandle;
using openclaw_ws::OpenClawWsState;

// Builds a loader that looks up the client state on each call, not when it is made. The handle is
// captured by value, so the loader can outlive this call.
ConfigSnapshotLoader snapshot_loader(AppHandle handle) {
  return [handle] { return load_openclaw_config_snapshot(handle.state<OpenClawWsState>()); };
}

// The connection comes first: without a client the command ends with that error, before the key is
// normalized or any request is made.
AsyncResult<json> set_chat_exec_target(ExecTargetArgs args, AppHandle handle) {
  auto client = co_await openclaw_ws::connected_client(handle);
  if (!client) co_return fail(client.error());
  std::string key = openclaw_ws::OpenClawWebSocketClient::normalize_session_key(args.session_key);
  co_return co_await set_chat_exec_target_with(openclaw_ws::request_through(*client), std::move(key),
                                               std::move(args.node_id), snapshot_loader(handle));
}

// Pairs the snapshot loader with a function that fetches the current client when called and gives
// none if there is none. Unlike set_chat_exec_target, that function does not connect.
SecurityGateway security_gateway(AppHandle handle) {
  return {snapshot_loader(handle), [handle]() -> std::optional<SecurityClient> {
            auto client = handle.state<OpenClawWsState>().get_client();
            if (!client) return std::nullopt;
            // Both functions are bound to the same client, so requests and the policy patch go
            // through one connection object even if the state later holds another.
            return SecurityClient{openclaw_ws::request_through(client),
                                  [client](std::optional<std::string> security, std::optional<std::string> ask) {
                                    return client->patch_session_exec_policy(std::nullopt, std::move(security),
                                                                             std::move(ask));
                                  }};
          }};
}

AsyncResult<SecuritySettingsResponse> get_security_settings(core::NoArgs, AppHandle handle) {
  return build_security_settings_response(snapshot_loader(handle));
}

// Hands over the whole settings record, not a set of changes; the gateway built here supplies both
// reading and writing.
AsyncResult<SecuritySettingsResponse> save_security_settings(SaveSecuritySettingsArgs args, AppHandle handle) {
  return save_security_settings_with(security_gateway(handle), std::move(args.settings));
}

}  // namespace

// The strings are the names the commands are registered under, and each template argument must
// match the argument type its handler takes.
void register_commands(core::Dispatcher& d) {
  d.task<ExecTargetArgs>("set_chat_exec_target", set_chat_exec_target);
  d.task<core::NoArgs>("get_security_settings", get_security_settings);
  d.task<SaveSecuritySettingsArgs>("save_security_settings", save_security_settings);
}

}  // namespace brontal::security
