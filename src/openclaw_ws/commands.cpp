// The chat, session, node, approval and skill command bodies: each connects the shared client
// when needed and turns its arguments into gateway requests.
#include "openclaw_ws/commands.hpp"

#include <filesystem>

#include "common/fs.hpp"
#include "common/strings.hpp"
#include "openclaw/bootstrap.hpp"
#include "openclaw/commands.hpp"
#include "openclaw/gateway_protocol.hpp"
#include "openclaw/scope_repair.hpp"
#include "openclaw/skills.hpp"
#include "openclaw_ws/chat_commands_logic.hpp"
#include "openclaw_ws/client.hpp"
#include "openclaw_ws/ws_state.hpp"
#include "platform/folder_chooser.hpp"

namespace brontal::openclaw_ws {

// Connects first, then reads the slot. ensure_initialized may suspend, so get_client is called
// after it to take the client that stands at that moment. An initialization error is passed on
// unchanged; an empty slot after a successful initialization is a separate failure. The caller
// gets shared ownership, so the client outlives the command's own awaits even if the slot changes
// meanwhile.
AsyncResult<std::shared_ptr<OpenClawWebSocketClient>> connected_client(core::AppHandle handle) {
  auto& ws = handle.state<OpenClawWsState>();
  if (auto ready = co_await ws.ensure_initialized(); !ready) co_return fail(ready.error());
  auto client = ws.get_client();
  if (!client) co_return fail("OpenClaw WebSocket not initialized");
  co_return client;
}

// The callable holds its own reference to the client, which therefore lives as long as the last
// copy of the callable. It stays bound to this client and does not look at the shared slot again.
GatewayCall request_through(std::shared_ptr<OpenClawWebSocketClient> client) {
  return [client](std::string method, json params) { return client->request(std::move(method), std::move(params)); };
}

namespace {

using core::AppHandle;
using core::NoArgs;
using Client = std::shared_ptr<OpenClawWebSocketClient>;

AsyncResult<std::string> send_chat_ws(SendChatArgs args, AppHandle handle) {
  auto client = co_await connected_client(handle);
  // Here `client` is a result around a shared pointer: the connection error goes back to the
  // caller as it is, and only a good result may be dereferenced twice to reach the client.
  if (!client) co_return fail(client.error());
  // This command takes no attachments, so the client gets nullopt, the same value send_to_openclaw
  // passes on when its caller leaves them out.
  co_return co_await (*client)->send_chat(std::move(args.message), std::move(args.session_key), std::nullopt);
}

AsyncResult<std::string> send_to_openclaw(SendToOpenClawArgs args, AppHandle handle) {
  auto client = co_await connected_client(handle);
  if (!client) co_return fail(client.error());
  co_return co_await (*client)->send_chat(std::move(args.message), std::move(args.session_key),
                                          std::move(args.attachments));
}

AsyncResult<void> abort_chat(AbortChatArgs args, AppHandle handle) {
  auto client = co_await connected_client(handle);
  if (!client) co_return fail(client.error());
  co_return co_await (*client)->abort_chat(std::move(args.session_key), std::move(args.run_id));
}

AsyncResult<json> get_chat_history(ChatHistoryArgs args, AppHandle handle) {
  auto client = co_await connected_client(handle);
  if (!client) co_return fail(client.error());
  co_return co_await (*client)->get_chat_history(std::move(args.session_key), args.limit);
}

AsyncResult<json> list_chat_sessions(ListSessionsArgs args, AppHandle handle) {
  auto client = co_await connected_client(handle);
  if (!client) co_return fail(client.error());
  // The limit stays optional up to sessions_list_params, so leaving it out is not the same as
  // passing 0.
  co_return co_await (*client)->request(openclaw::gateway::kMethodSessionsList, sessions_list_params(args.limit));
}

AsyncResult<json> create_chat_session(CreateSessionArgs args, AppHandle handle) {
  auto client = co_await connected_client(handle);
  if (!client) co_return fail(client.error());
  // The caller chooses only the label. The key is made here for each call, so no argument can name
  // an existing session.
  co_return co_await (*client)->create_session(new_chat_session_key(), std::move(args.label));
}

AsyncResult<json> reset_chat_session(SessionArgs args, AppHandle handle) {
  auto client = co_await connected_client(handle);
  if (!client) co_return fail(client.error());
  co_return co_await (*client)->reset_session(std::move(args.session_key));
}

AsyncResult<json> delete_chat_session(SessionArgs args, AppHandle handle) {
  auto client = co_await connected_client(handle);
  if (!client) co_return fail(client.error());
  // The delete goes out as a plain request rather than through a client method that takes an
  // optional key, so the key has to be resolved to a definite string before the parameters are
  // built.
  std::string key = OpenClawWebSocketClient::normalize_session_key(args.session_key);
  co_return co_await (*client)->request(openclaw::gateway::kMethodSessionsDelete, sessions_delete_params(key));
}

AsyncResult<json> list_openclaw_nodes(NoArgs, AppHandle handle) {
  auto client = co_await connected_client(handle);
  if (!client) co_return fail(client.error());
  co_return co_await (*client)->request(openclaw::gateway::kMethodNodeList, node_list_params());
}

// Does not go through connected_client, because an empty slot is an answer here and not an error.
// A failed initialization still fails the command, so a caller must handle both an error and a
// status that says not connected.
AsyncResult<OpenClawStatus> get_openclaw_ws_status(NoArgs, AppHandle handle) {
  auto& ws = handle.state<OpenClawWsState>();
  if (auto ready = co_await ws.ensure_initialized(); !ready) co_return fail(ready.error());
  auto client = ws.get_client();
  if (!client) co_return OpenClawStatus{false, "Initializing..."};
  co_return client->get_status();
}

AsyncResult<json> resolve_exec_approval(ResolveApprovalArgs args, AppHandle handle) {
  auto client = co_await connected_client(handle);
  if (!client) co_return fail(client.error());
  // The approval logic sees only a GatewayCall, never the client type; request_through supplies
  // the link between them.
  co_return co_await resolve_exec_approval_with(request_through(*client), std::move(args.id), std::move(args.decision));
}

AsyncResult<openclaw::SkillStatusReport> get_skills_list(NoArgs, AppHandle handle) {
  auto client = co_await connected_client(handle);
  if (!client) co_return fail(client.error());
  co_return co_await get_skills_list_with(request_through(*client));
}

AsyncResult<void> toggle_skill(ToggleSkillArgs args, AppHandle handle) {
  auto client = co_await connected_client(handle);
  if (!client) co_return fail(client.error());
  co_return co_await (*client)->toggle_skill(std::move(args.skill_key), args.enabled);
}

// A cancelled or blank choice answers null.
AsyncResult<std::optional<std::string>> pick_skill_directory(NoArgs, AppHandle) {
  // The choice has two layers: the outer result tells whether the chooser worked, the inner
  // optional whether a folder was chosen. They must be tested in this order before the double
  // dereference below.
  auto picked = co_await platform::choose_folder();
  if (!picked) co_return fail("打开文件夹选择器失败: " + picked.error());
  if (!*picked) co_return std::nullopt;
  // Trimming comes before the empty test, so a path text of three spaces becomes "" and answers
  // null, while surrounding blanks are cut from the text that is returned.
  std::string text = trim(path_text(**picked));
  if (text.empty()) co_return std::nullopt;
  co_return text;
}

// The start-up and the model change of the gateway host end with the client: the link is
// connected and the main session follows the new model.

Task<bool> client_connected(Client client) { co_return client->get_status().connected; }

// The main-session sync over the shared client, as it stands at the moment of the sync.
AsyncResult<void> sync_main_session_model_with_gateway(OpenClawWsState& ws, std::string provider_key,
                                                       std::string model_id) {
  // Stays empty when the slot has no client. That case is handed to sync_main_session_model_via to
  // decide, and nothing here starts a connection.
  std::optional<openclaw::MainSessionClient> view;
  if (auto client = ws.get_client()) {
    openclaw::MainSessionClient c;
    // A plain lambda that calls a coroutine taking the client by value. The coroutine frame then
    // owns its own reference; a lambda that was itself a coroutine would read its capture from the
    // lambda object, which may be gone when it resumes.
    c.connected = [client] { return client_connected(client); };
    c.request = request_through(client);
    view = std::move(c);
  }
  co_return co_await openclaw::sync_main_session_model_via(std::move(view), std::move(provider_key),
                                                           std::move(model_id));
}

// The callable keeps the handle, not a client, and looks the state up on each call. It can
// therefore be built before any client exists, as bootstrap_openclaw does, and still find the one
// present when the sync runs.
openclaw::MainSessionModelSync main_session_sync_for(AppHandle handle) {
  return [handle](std::string provider_key, std::string model_id) {
    return sync_main_session_model_with_gateway(handle.state<OpenClawWsState>(), std::move(provider_key),
                                                std::move(model_id));
  };
}

// Starts from the common environment and fills in the three steps that need this module or the
// scope repair. They must be set before the environment is moved into the bootstrap.
AsyncResult<void> bootstrap_openclaw(NoArgs, AppHandle handle) {
  openclaw::BootstrapEnv env = openclaw::bootstrap_env_for(handle);
  env.ensure_backend_gateway_write_access = [] { return openclaw::ensure_backend_gateway_write_access(); };
  // Runs only when the bootstrap calls it, so the client is not connected while the environment is
  // being put together.
  env.ensure_initialized = [handle] { return handle.state<OpenClawWsState>().ensure_initialized(); };
  env.sync_main_session_model = main_session_sync_for(handle);
  co_return co_await openclaw::bootstrap_openclaw(std::move(env), handle.state<openclaw::OpenClawState>());
}

AsyncResult<void> set_model_config(openclaw::ModelConfigArgs args, AppHandle handle) {
  // Unpacks the config into positional arguments, so their order must match
  // write_user_config_with_model. The last argument is fixed to true here and cannot be chosen by
  // the command's caller.
  openclaw::ModelConfigWriter write = [](openclaw::UserModelConfig c) {
    return openclaw::OpenClawManager::write_user_config_with_model(std::move(c.provider_key), std::move(c.model_id),
                                                                   std::move(c.model_name), std::move(c.api_key),
                                                                   std::move(c.base_url), true);
  };
  co_return co_await openclaw::set_model_config_with(std::move(args), std::move(write), main_session_sync_for(handle));
}

}  // namespace

// The handlers above have internal linkage, so this table is how the rest of the program reaches
// them. The template argument must be the handler's first parameter type, and the string is a
// separate name: renaming a function leaves the command name as it was.
void register_commands(core::Dispatcher& d) {
  d.task<SendChatArgs>("send_chat_ws", send_chat_ws);
  d.task<SendToOpenClawArgs>("send_to_openclaw", send_to_openclaw);
  d.task<AbortChatArgs>("abort_chat", abort_chat);
  d.task<ChatHistoryArgs>("get_chat_history", get_chat_history);
  d.task<ListSessionsArgs>("list_chat_sessions", list_chat_sessions);
  d.task<CreateSessionArgs>("create_chat_session", create_chat_session);
  d.task<SessionArgs>("reset_chat_session", reset_chat_session);
  d.task<SessionArgs>("delete_chat_session", delete_chat_session);
  d.task<NoArgs>("list_openclaw_nodes", list_openclaw_nodes);
  d.task<NoArgs>("get_openclaw_ws_status", get_openclaw_ws_status);
  d.task<ResolveApprovalArgs>("resolve_exec_approval", resolve_exec_approval);
  d.task<NoArgs>("get_skills_list", get_skills_list);
  d.task<ToggleSkillArgs>("toggle_skill", toggle_skill);
  d.task<NoArgs>("pick_skill_directory", pick_skill_directory);
  d.task<NoArgs>("bootstrap_openclaw", bootstrap_openclaw);
  d.task<openclaw::ModelConfigArgs>("set_model_config", set_model_config);
}

}  // namespace brontal::openclaw_ws
