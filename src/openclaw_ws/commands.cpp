// The chat, session, node, approval and skill commands: each connects the shared client when
// needed and turns its arguments into gateway requests.
#include <filesystem>

#include "app/dispatcher.hpp"
#include "common/fs.hpp"
#include "common/strings.hpp"
#include "openclaw/gateway_protocol.hpp"
#include "openclaw/skills.hpp"
#include "openclaw_ws/chat_commands_logic.hpp"
#include "openclaw_ws/client.hpp"
#include "openclaw_ws/ws_state.hpp"
#include "platform/folder_chooser.hpp"
#include "security/config_snapshot_load.hpp"
#include "security/exec_target.hpp"

namespace brontal::openclaw_ws {

namespace {

using core::AppHandle;
using app::CommandArgs;
using app::CommandResult;
using Client = std::shared_ptr<OpenClawWebSocketClient>;

using OptString = std::optional<std::string>;

// Shared by every command but the link status.
AsyncResult<Client> connected_client(AppHandle handle) {
  auto& ws = handle.state<OpenClawWsState>();
  if (auto ready = co_await ws.ensure_initialized(); !ready) co_return fail(ready.error());
  auto client = ws.get_client();
  if (!client) co_return fail("OpenClaw WebSocket not initialized");
  co_return client;
}

GatewayCall request_through(Client client) {
  return [client](std::string method, json params) { return client->request(std::move(method), std::move(params)); };
}

CommandResult payload_result(Result<json> r) {
  if (!r) return fail(r.error());
  return std::move(*r);
}

Task<CommandResult> send_chat_ws(CommandArgs args, AppHandle handle) {
  auto client = co_await connected_client(handle);
  if (!client) co_return fail(client.error());
  auto run_id = co_await (*client)->send_chat(args.get<std::string>("message"), args.get<OptString>("sessionKey"),
                                              std::nullopt);
  if (!run_id) co_return fail(run_id.error());
  co_return json(*run_id);
}

Task<CommandResult> send_to_openclaw(CommandArgs args, AppHandle handle) {
  auto client = co_await connected_client(handle);
  if (!client) co_return fail(client.error());
  auto run_id = co_await (*client)->send_chat(args.get<std::string>("message"), args.get<OptString>("sessionKey"),
                                              args.get<std::optional<std::vector<json>>>("attachments"));
  if (!run_id) co_return fail(run_id.error());
  co_return json(*run_id);
}

Task<CommandResult> abort_chat(CommandArgs args, AppHandle handle) {
  auto client = co_await connected_client(handle);
  if (!client) co_return fail(client.error());
  auto done = co_await (*client)->abort_chat(args.get<OptString>("sessionKey"), args.get<std::string>("runId"));
  if (!done) co_return fail(done.error());
  co_return json(nullptr);
}

Task<CommandResult> get_chat_history(CommandArgs args, AppHandle handle) {
  auto client = co_await connected_client(handle);
  if (!client) co_return fail(client.error());
  co_return payload_result(
      co_await (*client)->get_chat_history(args.get<OptString>("sessionKey"), args.get<std::uint32_t>("limit")));
}

Task<CommandResult> list_chat_sessions(CommandArgs args, AppHandle handle) {
  auto client = co_await connected_client(handle);
  if (!client) co_return fail(client.error());
  co_return payload_result(
      co_await (*client)->request(openclaw::gateway::kMethodSessionsList, sessions_list_params(args.get<std::optional<std::uint32_t>>("limit"))));
}

Task<CommandResult> create_chat_session(CommandArgs args, AppHandle handle) {
  auto client = co_await connected_client(handle);
  if (!client) co_return fail(client.error());
  co_return payload_result(co_await (*client)->create_session(new_chat_session_key(), args.get<OptString>("label")));
}

Task<CommandResult> reset_chat_session(CommandArgs args, AppHandle handle) {
  auto client = co_await connected_client(handle);
  if (!client) co_return fail(client.error());
  co_return payload_result(co_await (*client)->reset_session(args.get<OptString>("sessionKey")));
}

Task<CommandResult> delete_chat_session(CommandArgs args, AppHandle handle) {
  auto client = co_await connected_client(handle);
  if (!client) co_return fail(client.error());
  std::string key = OpenClawWebSocketClient::normalize_session_key(args.get<OptString>("sessionKey"));
  co_return payload_result(co_await (*client)->request(openclaw::gateway::kMethodSessionsDelete, sessions_delete_params(key)));
}

Task<CommandResult> list_openclaw_nodes(CommandArgs, AppHandle handle) {
  auto client = co_await connected_client(handle);
  if (!client) co_return fail(client.error());
  co_return payload_result(co_await (*client)->request(openclaw::gateway::kMethodNodeList, node_list_params()));
}

Task<CommandResult> get_openclaw_ws_status(CommandArgs, AppHandle handle) {
  auto& ws = handle.state<OpenClawWsState>();
  if (auto ready = co_await ws.ensure_initialized(); !ready) co_return fail(ready.error());
  auto client = ws.get_client();
  if (!client) co_return ordered_json{{"connected", false}, {"error", "Initializing..."}};
  co_return client->get_status().to_json();
}

Task<CommandResult> set_chat_exec_target(CommandArgs args, AppHandle handle) {
  auto client = co_await connected_client(handle);
  if (!client) co_return fail(client.error());
  std::string key = OpenClawWebSocketClient::normalize_session_key(args.get<OptString>("sessionKey"));
  security::ConfigSnapshotLoader load = [handle] {
    return security::load_openclaw_config_snapshot(handle.state<OpenClawWsState>());
  };
  co_return payload_result(co_await security::set_chat_exec_target_with(
      request_through(*client), std::move(key), args.get<OptString>("nodeId"), std::move(load)));
}

Task<CommandResult> resolve_exec_approval(CommandArgs args, AppHandle handle) {
  auto client = co_await connected_client(handle);
  if (!client) co_return fail(client.error());
  co_return payload_result(co_await resolve_exec_approval_with(
      request_through(*client), args.get<std::string>("id"), args.get<std::string>("decision")));
}

Task<CommandResult> get_skills_list(CommandArgs, AppHandle handle) {
  auto client = co_await connected_client(handle);
  if (!client) co_return fail(client.error());
  auto report = co_await get_skills_list_with(request_through(*client));
  if (!report) co_return fail(report.error());
  co_return openclaw::to_json(*report);
}

Task<CommandResult> toggle_skill(CommandArgs args, AppHandle handle) {
  auto client = co_await connected_client(handle);
  if (!client) co_return fail(client.error());
  auto done = co_await (*client)->toggle_skill(args.get<std::string>("skillKey"), args.get<bool>("enabled"));
  if (!done) co_return fail(done.error());
  co_return json(nullptr);
}

Task<CommandResult> pick_skill_directory(CommandArgs, AppHandle) {
  auto picked = co_await platform::choose_folder();
  if (!picked) co_return fail("打开文件夹选择器失败: " + picked.error());
  if (!*picked) co_return json(nullptr);
  std::string text = trim(path_text(**picked));
  if (text.empty()) co_return json(nullptr);
  co_return json(text);
}

}  // namespace

void register_commands(app::Dispatcher& d) {
  d.register_task("send_chat_ws", send_chat_ws);
  d.register_task("send_to_openclaw", send_to_openclaw);
  d.register_task("abort_chat", abort_chat);
  d.register_task("get_chat_history", get_chat_history);
  d.register_task("list_chat_sessions", list_chat_sessions);
  d.register_task("create_chat_session", create_chat_session);
  d.register_task("reset_chat_session", reset_chat_session);
  d.register_task("delete_chat_session", delete_chat_session);
  d.register_task("list_openclaw_nodes", list_openclaw_nodes);
  d.register_task("get_openclaw_ws_status", get_openclaw_ws_status);
  d.register_task("set_chat_exec_target", set_chat_exec_target);
  d.register_task("resolve_exec_approval", resolve_exec_approval);
  d.register_task("get_skills_list", get_skills_list);
  d.register_task("toggle_skill", toggle_skill);
  d.register_task("pick_skill_directory", pick_skill_directory);
}

}  // namespace brontal::openclaw_ws
