#include "worker_bridge/manager.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>

#include <boost/asio/dispatch.hpp>

#include "common/strings.hpp"
#include "core/paths.hpp"
#include "openclaw/config.hpp"
#include "openclaw/gateway_protocol.hpp"
#include "worker_bridge/node_session.hpp"

namespace brontal::worker_bridge {

namespace {

constexpr auto kHousekeepingInterval = std::chrono::seconds(10);
constexpr const char* kTaskName = "worker bridge";

std::string text_or_empty(const json& object, std::string_view key) { return string_member(object, key).value_or(""); }

}  // namespace

WorkerBridgeManager::WorkerBridgeManager(std::string token, websocket::OutboundSender outbound_tx,
                                         NodeBridgeOptions session_options)
    : local_gateway_url_(openclaw::gateway::kWsUrl),
      local_gateway_token_(std::move(token)),
      outbound_tx_(std::move(outbound_tx)),
      session_options_(std::move(session_options)),
      strand_(asio::make_strand(Runtime::current().executor())) {}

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

void WorkerBridgeManager::spawn_housekeeping() { spawn_detached(strand_, housekeeping(shared_from_this()), kTaskName); }

// Every 10 s, the first pass at once: a worker without a recent hello is suspended (again).
Task<void> WorkerBridgeManager::housekeeping(Self self) {
  asio::steady_timer tick(self->strand_);
  while (!self->shut_down_) {
    for (auto& session : self->session_list()) {
      bool stale = co_await session->is_stale();
      if (!stale) continue;
      if (auto it = self->sessions_.find(session->device_id()); it != self->sessions_.end()) it->second.open = false;
      std::string reason =
          fmt::format("no hello heartbeat for {}s",
                      std::chrono::duration_cast<std::chrono::seconds>(kWorkerStaleLimit).count());
      co_await session->suspend(std::move(reason));
    }
    tick.expires_after(kHousekeepingInterval);
    co_await tick.async_wait(asio::as_tuple(asio::use_awaitable));
  }
}

std::vector<std::shared_ptr<WorkerNodeBridge>> WorkerBridgeManager::session_list() const {
  std::vector<std::shared_ptr<WorkerNodeBridge>> out;
  out.reserve(sessions_.size());
  for (const auto& [id, entry] : sessions_) out.push_back(entry.session);
  return out;
}

// A lookup that creates nothing; `closing`: the session is about to be suspended.
std::shared_ptr<WorkerNodeBridge> WorkerBridgeManager::find_session(std::uint64_t device_id, bool closing) {
  auto it = sessions_.find(device_id);
  if (it == sessions_.end()) return nullptr;
  if (closing) it->second.open = false;
  return it->second.session;
}

std::shared_ptr<WorkerNodeBridge> WorkerBridgeManager::open_session(std::uint64_t device_id) {
  if (shut_down_) return nullptr;
  auto it = sessions_.find(device_id);
  if (it != sessions_.end() && it->second.open) return it->second.session;
  auto open = static_cast<std::size_t>(
      std::count_if(sessions_.begin(), sessions_.end(), [](const auto& e) { return e.second.open; }));
  if (open >= kMaxWorkerSessions) {
    spdlog::warn("[worker-bridge] hello from worker {} ignored: {} worker sessions already open", device_id,
                 kMaxWorkerSessions);
    return nullptr;
  }
  if (it == sessions_.end()) {
    std::weak_ptr<InvokeForwarder> self = weak_from_this();
    auto session = WorkerNodeBridge::create(Runtime::current().executor(), device_id, local_gateway_url_,
                                            local_gateway_token_, std::move(self), session_options_);
    it = sessions_.emplace(device_id, Entry{std::move(session), false}).first;
  }
  it->second.open = true;
  return it->second.session;
}

Task<std::shared_ptr<WorkerNodeBridge>> WorkerBridgeManager::open_here(Self self, std::uint64_t device_id) {
  co_return self->open_session(device_id);
}

Task<std::shared_ptr<WorkerNodeBridge>> WorkerBridgeManager::get_or_create_session(std::uint64_t device_id) {
  co_return co_await run_on_strand(strand_, open_here(shared_from_this(), device_id));
}

void WorkerBridgeManager::set_gateway_connected() {
  asio::dispatch(strand_, [self = shared_from_this()] {
    if (!self->shut_down_) self->gateway_connected_ = true;
  });
}

Task<bool> WorkerBridgeManager::connected_here(Self self) { co_return self->gateway_connected_; }

Task<bool> WorkerBridgeManager::gateway_connected() {
  co_return co_await run_on_strand(strand_, connected_here(shared_from_this()));
}

Task<void> WorkerBridgeManager::handle_gateway_message(const json& message) {
  // Read here: only what a worker message names is copied, never the whole message.
  auto action = read_backend_message(message);
  if (action.kind == BridgeAction::Kind::None) co_return;
  co_await run_on_strand(strand_, dispatch_here(shared_from_this(), std::move(action)));
}

Task<void> WorkerBridgeManager::dispatch_here(Self self, BridgeAction action) {
  if (self->shut_down_) co_return;
  using Kind = BridgeAction::Kind;
  switch (action.kind) {
    case Kind::None:
      co_return;
    case Kind::Hello:
      // A shut-down that comes while this hello is on its way retires the session for good, so
      // the hello cannot take it up again whichever lands first.
      if (auto session = self->open_session(action.device_id)) co_await session->on_hello(std::move(action.value));
      co_return;
    case Kind::Suspend:
      if (auto session = self->find_session(action.device_id, true)) co_await session->suspend(std::move(action.reason));
      co_return;
    case Kind::NodeEvent:
      if (auto session = self->find_session(action.device_id, false))
        (void)co_await session->send_node_event(std::move(action.value));
      co_return;
    case Kind::InvokeResult: {
      const json& payload = action.value;
      const json* ok = find_member(payload, "ok");
      spdlog::info("[worker-bridge] invoke result from worker {}: id={} ok={} command_error={}", action.device_id,
                   escape_control_chars(text_or_empty(payload, "id")), ok && ok->is_boolean() && ok->get<bool>(),
                   escape_control_chars(string_at(payload, "/error/message").value_or("")));
      if (auto session = self->find_session(action.device_id, false)) {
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

Task<void> WorkerBridgeManager::forward_invoke_request(std::shared_ptr<WorkerNodeBridge> session, json payload) {
  co_await run_on_strand(strand_, forward_here(shared_from_this(), std::move(session), std::move(payload)));
}

Task<void> WorkerBridgeManager::forward_here(Self self, std::shared_ptr<WorkerNodeBridge> session, json payload) {
  if (!self->gateway_connected_) {
    co_await answer_unavailable(*session, payload, kGatewayDisconnectedCode, kGatewayDisconnectedMessage);
    co_return;
  }
  if (co_await session->is_stale()) {
    co_await answer_unavailable(*session, payload, kWorkerOfflineCode, kWorkerOfflineMessage);
    co_return;
  }
  auto id = session->device_id();
  spdlog::info("[worker-bridge] forwarding invoke to worker {}: id={} nodeId={} command={}", id,
               escape_control_chars(text_or_empty(payload, "id")), escape_control_chars(text_or_empty(payload, "nodeId")),
               escape_control_chars(text_or_empty(payload, "command")));
  auto queued = self->outbound_tx_.send(websocket::GatewayOutboundMessage::raw(build_worker_invoke_message(id, payload)));
  if (queued) co_return;
  spdlog::warn("[worker-bridge] invoke for worker {} not sent to the backend: {}", id,
               websocket::describe(queued.error()));
  co_await answer_unavailable(*session, payload, kGatewayDisconnectedCode, kGatewayDisconnectedMessage);
}

Task<void> WorkerBridgeManager::suspend_all_here(Self self, std::string reason, bool for_good) {
  self->gateway_connected_ = false;
  if (for_good) self->shut_down_ = true;
  for (auto& session : self->session_list()) {
    (void)self->find_session(session->device_id(), true);
    std::string copy = reason;
    if (for_good)
      co_await session->retire(std::move(copy));
    else
      co_await session->suspend(std::move(copy));
  }
}

Task<void> WorkerBridgeManager::mark_gateway_disconnected(std::string reason) {
  co_await run_on_strand(strand_, suspend_all_here(shared_from_this(), std::move(reason), false));
}

Task<void> WorkerBridgeManager::shut_down(std::string reason) {
  co_await run_on_strand(strand_, suspend_all_here(shared_from_this(), std::move(reason), true));
}

}  // namespace brontal::worker_bridge
