/*
 * Keeps one session per worker device and routes traffic both ways between the backend link and
 * the local gateway. Backend messages are decoded into actions and dispatched one at a time; a
 * hello may create a session, while other kinds reach only existing ones. In the other direction,
 * a session's read loop hands over invocation requests, which are sent to the backend or answered
 * at once with an error. A background task suspends stale sessions. Two atomic flags, for the link
 * and for shut-down, gate the work, and the session map has its own mutex.
 */
#include "worker_bridge/manager.hpp"

#include <spdlog/spdlog.h>

#include <chrono>

#include "core/paths.hpp"
#include "openclaw/config.hpp"
#include "openclaw/gateway_protocol.hpp"
#include "worker_bridge/backend_messages.hpp"

namespace brontal::worker_bridge {

namespace {

constexpr auto kHousekeepingInterval = std::chrono::seconds(10);
// Used only in the reason text; the session decides for itself when it is stale, so changing this
// number does not move that limit.
constexpr int kStaleSeconds = 45;

std::string text_member(const json& object, std::string_view key) {
  const json* v = find_member(object, key);
  return v && v->is_string() ? v->get<std::string>() : std::string();
}

}  // namespace

WorkerBridgeManager::WorkerBridgeManager(std::string token, websocket::OutboundSender outbound_tx,
                                         NodeBridgeOptions session_options)
    : local_gateway_url_(openclaw::gateway::kWsUrl),
      local_gateway_token_(std::move(token)),
      outbound_tx_(std::move(outbound_tx)),
      session_options_(std::move(session_options)) {}

Result<std::shared_ptr<WorkerBridgeManager>> WorkerBridgeManager::create(websocket::OutboundSender outbound_tx) {
  return create_from_config(core::product_data_dir() / openclaw::gateway::kConfigFileName, std::move(outbound_tx));
}

Result<std::shared_ptr<WorkerBridgeManager>> WorkerBridgeManager::create_from_config(
    const std::filesystem::path& config, websocket::OutboundSender outbound_tx, NodeBridgeOptions session_options) {
  auto token = openclaw::read_gateway_auth_token_from_config(config);
  if (!token) return fail(token.error());  // the sender goes with `outbound_tx`
  // The constructor is private, which rules out make_shared. The housekeeping starts after the
  // shared_ptr exists because shared_from_this needs an owner.
  std::shared_ptr<WorkerBridgeManager> manager(
      new WorkerBridgeManager(std::move(*token), std::move(outbound_tx), std::move(session_options)));
  manager->spawn_housekeeping();
  return manager;
}

void WorkerBridgeManager::spawn_housekeeping() {
  // The manager is passed as a parameter, not captured: a coroutine's parameters live in its
  // frame, whereas the lambda's captures would die with the temporary lambda. This strong
  // reference keeps the manager alive until the loop sees the shut-down flag, which can take one
  // more interval.
  Runtime::current().spawn([](std::shared_ptr<WorkerBridgeManager> self) -> Task<void> {
    while (!self->shut_down_.load()) {
      co_await self->housekeeping_pass();
      co_await sleep_for(kHousekeepingInterval);
    }
  }(shared_from_this()));
}

Task<void> WorkerBridgeManager::housekeeping_pass() {
  for (auto& session : co_await session_list()) {
    if (co_await session->is_stale()) {
      std::string reason = fmt::format("no hello heartbeat for {}s", kStaleSeconds);
      co_await session->suspend(std::move(reason));
    }
  }
}

Task<std::shared_ptr<WorkerNodeBridge>> WorkerBridgeManager::find_session(std::uint64_t device_id) {
  auto lock = co_await sessions_m_.lock();
  auto it = sessions_.find(device_id);
  co_return it == sessions_.end() ? nullptr : it->second;
}

// Returns a copy of the list, so callers can await each session without holding the map's mutex. A
// session added meanwhile is not in it.
Task<std::vector<std::shared_ptr<WorkerNodeBridge>>> WorkerBridgeManager::session_list() {
  auto lock = co_await sessions_m_.lock();
  std::vector<std::shared_ptr<WorkerNodeBridge>> out;
  out.reserve(sessions_.size());
  for (auto& [id, session] : sessions_) out.push_back(session);
  co_return out;
}

// The lock is held from the lookup to the insertion, so two callers with the same id cannot both
// create a session. An existing session is returned before the shut-down and cap checks: at 64
// sessions a known worker still gets its own, and only a 65th id is turned away.
Task<std::shared_ptr<WorkerNodeBridge>> WorkerBridgeManager::get_or_create_session(std::uint64_t device_id) {
  auto lock = co_await sessions_m_.lock();
  if (auto it = sessions_.find(device_id); it != sessions_.end()) co_return it->second;
  if (shut_down_.load()) co_return nullptr;
  if (sessions_.size() >= kMaxWorkerSessions) {
    spdlog::warn("[worker-bridge] hello from worker {} ignored: {} worker sessions already open", device_id,
                 kMaxWorkerSessions);
    co_return nullptr;
  }
  // The map owns the sessions, so a strong reference back would form a cycle that keeps both sides
  // alive.
  std::weak_ptr<InvokeForwarder> self = weak_from_this();
  auto session = WorkerNodeBridge::create(Runtime::current().executor(), device_id, local_gateway_url_,
                                          local_gateway_token_, std::move(self), session_options_);
  sessions_.emplace(device_id, session);
  co_return session;
}

Task<void> WorkerBridgeManager::handle_gateway_message(json message) {
  // Held until the action has finished, which keeps messages from overlapping and makes shut-down
  // wait for the one in progress. The flag is read only once the lock is held.
  auto guard = co_await dispatch_m_.lock();
  if (shut_down_.load()) co_return;
  auto action = read_backend_message(message);
  using Kind = BridgeAction::Kind;
  switch (action.kind) {
    case Kind::None:
      co_return;
    case Kind::Hello:
      if (auto session = co_await get_or_create_session(action.device_id))
        co_await session->on_hello(std::move(action.value));
      co_return;
    case Kind::Suspend:
      // Looks up without creating: a suspend, event or result for an unknown device is dropped.
      if (auto session = co_await find_session(action.device_id)) co_await session->suspend(std::move(action.reason));
      co_return;
    case Kind::NodeEvent:
      if (auto session = co_await find_session(action.device_id))
        co_await session->send_node_event(std::move(action.value));
      co_return;
    case Kind::InvokeResult: {
      // A reference into the action, valid for the log line below; the payload is moved out only
      // afterwards.
      const json& payload = action.value;
      const json* ok = find_member(payload, "ok");
      spdlog::info("[worker-bridge] invoke result from worker {}: id={} ok={} command_error={}", action.device_id,
                   text_member(payload, "id"), ok && ok->is_boolean() && ok->get<bool>(),
                   string_at(payload, "/error/message").value_or(""));
      if (auto session = co_await find_session(action.device_id)) {
        std::string method = openclaw::gateway::kMethodNodeInvokeResult;
        (void)co_await session->send_request(std::move(method), std::move(action.value));
      }
      co_return;
    }
  }
}

// Sends the refusal through the session the request came from, so the gateway gets an answer under
// the request's own id. The outcome is ignored, as a session that is no longer connected has no
// one to answer.
Task<void> WorkerBridgeManager::answer_unavailable(WorkerNodeBridge& session, const json& request,
                                                   std::string_view code, std::string_view message) {
  std::string method = openclaw::gateway::kMethodNodeInvokeResult;
  (void)co_await session.send_request(std::move(method),
                                      build_worker_unavailable_invoke_result(request, code, message));
}

// Called from the session's read loop. The link is checked first, then the worker's freshness, so
// with both down the answer names the disconnected gateway.
Task<void> WorkerBridgeManager::forward_invoke_request(std::shared_ptr<WorkerNodeBridge> session, json payload) {
  if (!gateway_connected_.load()) {
    co_await answer_unavailable(*session, payload, kGatewayDisconnectedCode, kGatewayDisconnectedMessage);
    co_return;
  }
  if (co_await session->is_stale()) {
    co_await answer_unavailable(*session, payload, kWorkerOfflineCode, kWorkerOfflineMessage);
    co_return;
  }
  auto id = session->device_id();
  spdlog::info("[worker-bridge] forwarding invoke to worker {}: id={} nodeId={} command={}", id,
               text_member(payload, "id"), text_member(payload, "nodeId"), text_member(payload, "command"));
  // The link may drop after the check above; a refused send is therefore answered in the same way.
  if (!outbound_tx_.send(websocket::GatewayOutboundMessage::raw(build_worker_invoke_message(id, payload))))
    co_await answer_unavailable(*session, payload, kGatewayDisconnectedCode, kGatewayDisconnectedMessage);
}

Task<void> WorkerBridgeManager::mark_gateway_disconnected(std::string reason) {
  // Cleared before the sessions are suspended, so a request arriving during the loop is refused
  // and not sent to a dead link.
  gateway_connected_.store(false);
  for (auto& session : co_await session_list()) {
    std::string copy = reason;
    co_await session->suspend(std::move(copy));
  }
}

Task<void> WorkerBridgeManager::shut_down(std::string reason) {
  // Waits for a dispatch in progress. The call below takes only the map's mutex, so it does not
  // wait on the lock held here.
  auto guard = co_await dispatch_m_.lock();
  // Set before the sessions are listed: from here on no session can be created, and a late connect
  // notice cannot raise the link flag again.
  shut_down_.store(true);
  co_await mark_gateway_disconnected(std::move(reason));
}

}  // namespace brontal::worker_bridge
