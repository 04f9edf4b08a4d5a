// The security module's command bodies.
#include "security/commands.hpp"

#include "openclaw_ws/client.hpp"
#include "openclaw_ws/commands.hpp"
#include "openclaw_ws/ws_state.hpp"
#include "security/config_snapshot_load.hpp"
#include "security/exec_target.hpp"

namespace brontal::security {

namespace {

using core::AppHandle;
using openclaw_ws::OpenClawWsState;

AsyncResult<json> set_chat_exec_target(ExecTargetArgs args, AppHandle handle) {
  auto client = co_await openclaw_ws::connected_client(handle);
  if (!client) co_return fail(client.error());
  std::string key = openclaw_ws::OpenClawWebSocketClient::normalize_session_key(args.session_key);
  ConfigSnapshotLoader load = [handle] { return load_openclaw_config_snapshot(handle.state<OpenClawWsState>()); };
  co_return co_await set_chat_exec_target_with(openclaw_ws::request_through(*client), std::move(key),
                                               std::move(args.node_id), std::move(load));
}

}  // namespace

void register_commands(core::Dispatcher& d) { d.task<ExecTargetArgs>("set_chat_exec_target", set_chat_exec_target); }

}  // namespace brontal::security
