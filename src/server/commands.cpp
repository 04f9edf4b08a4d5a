// Sign-in and sign-out of the remote link: `init_client` checks the local gateway, records the
// sign-in and starts the backend link and the callback server; `cleanup_client` ends them.
#include <spdlog/spdlog.h>

#include "server/commands.hpp"

#include "openclaw/manager.hpp"
#include "openclaw_ws/client.hpp"
#include "openclaw_ws/ws_state.hpp"
#include "server/callback.hpp"
#include "server/listener.hpp"
#include "websocket/client.hpp"
#include "worker_bridge/manager.hpp"

namespace brontal::server {

namespace {

using core::AppHandle;
using core::NoArgs;
using websocket::WebSocketClient;

// Gives forward_to_frontend a way to reach the interface: it holds its own AppHandle and passes
// each event on through it.
class HandleEmitter final : public EventEmitter {
 public:
  explicit HandleEmitter(AppHandle handle) : handle_(std::move(handle)) {}
  void emit(const std::string& event, const ordered_json& payload) override {
    (void)handle_.emit(event, payload);  // a failed emission is ignored
  }

 private:
  AppHandle handle_;
};

Task<Result<ordered_json>> init_client(InitClientArgs args, AppHandle handle) {
  const auto& params = args.params;
  auto& app_state = handle.state<AppStateWrapper>();
  // A second call waits for the first and then finds its record: one link per sign-in.
  auto guard = co_await app_state.init_guard.lock();
  {
    std::lock_guard lk(app_state.mutex);
    if (app_state.state) {
      spdlog::info("[init_client] Already initialized, skipping...");
      co_return ordered_json(kCallbackPort);
    }
  }
  if (!co_await openclaw::OpenClawManager::is_running()) co_return fail("OpenClaw 未就绪，请先等待启动完成");
  spdlog::info("[init_client] OpenClaw is ready");
  auto& ws = handle.state<openclaw_ws::OpenClawWsState>();
  if (auto ready = co_await ws.ensure_initialized(); !ready) co_return fail(ready.error());
  auto operator_client = ws.get_client();
  if (!operator_client) co_return fail("OpenClaw WebSocket not initialized");
  {
    std::lock_guard lk(app_state.mutex);
    app_state.state = AppState{params, kCallbackPort};
  }

  auto [frontend_tx, frontend_rx] = FrontendQueue::make(Runtime::current().executor());
  Runtime::current().spawn(forward_to_frontend(std::make_shared<HandleEmitter>(handle), std::move(frontend_rx)));

  auto make_bridge = [](websocket::OutboundSender tx) -> Result<std::shared_ptr<websocket::WorkerBridgeHooks>> {
    auto made = worker_bridge::WorkerBridgeManager::create(std::move(tx));
    if (!made) return fail(made.error());
    return std::shared_ptr<websocket::WorkerBridgeHooks>(std::move(*made));
  };
  auto [client, backend_tx] = WebSocketClient::create(params.gateway_url, params.user_id, params.device_id,
                                                      params.token, std::move(operator_client), make_bridge);
  websocket::start_websocket_client(client);

  std::shared_ptr<CallbackServer> callback_server;
  if (co_await port_answers(kCallbackPort)) {
    // Our own server stops at sign-out, so whatever answers now is another program.
    spdlog::warn("[init_client] Callback server already running on port {}: the port is held by another program, "
                 "callbacks posted there do not reach this link",
                 kCallbackPort);
  } else {
    spdlog::info("[init_client] Starting callback server on port {}", kCallbackPort);
    auto bound = CallbackServer::bind(ServerState{std::move(backend_tx), std::move(frontend_tx)}, kCallbackPort);
    if (!bound) {
      spdlog::error("[init_client] Failed to start callback server: {}", bound.error());
    } else {
      callback_server = std::move(*bound);
      Runtime::current().spawn([](std::shared_ptr<CallbackServer> s) -> Task<void> {
        if (auto served = co_await s->run(); !served)
          spdlog::error("[init_client] Failed to start callback server: {}", served.error());
      }(callback_server));
    }
  }
  // Senders the server did not take go now, so the interface forwarder ends without one.
  backend_tx.reset();
  frontend_tx.reset();
  {
    std::lock_guard lk(app_state.mutex);
    app_state.client = std::move(client);
    app_state.callback_server = std::move(callback_server);
  }
  co_return ordered_json(kCallbackPort);
}

Task<Result<ordered_json>> cleanup_client(NoArgs, AppHandle handle) {
  auto& app_state = handle.state<AppStateWrapper>();
  auto guard = co_await app_state.init_guard.lock();
  auto& ws = handle.state<openclaw_ws::OpenClawWsState>();
  if (auto operator_client = ws.get_client()) operator_client->disconnect();
  ws.clear_client();
  // The sign-in's link and callback server end with it: its token and queue are not used again.
  std::shared_ptr<WebSocketClient> client;
  std::shared_ptr<CallbackServer> callback_server;
  {
    std::lock_guard lk(app_state.mutex);
    client = std::move(app_state.client);
    callback_server = std::move(app_state.callback_server);
  }
  if (client) co_await client->stop();
  if (callback_server) co_await callback_server->stop();
  {
    std::lock_guard lk(app_state.mutex);
    app_state.state.reset();
  }
  spdlog::info("[cleanup] Client resources released");
  co_return ordered_json(nullptr);
}

}  // namespace

json get_connection_status(AppStateWrapper& wrapper) {
  std::lock_guard lk(wrapper.mutex);
  if (wrapper.state) return json{{"status", "connected"}, {"message", "Client is initialized"}};
  return json{{"status", "disconnected"}, {"message", "Client not initialized"}};
}

void register_commands(core::Dispatcher& d) {
  d.task<InitClientArgs>("init_client", init_client);
  d.task<NoArgs>("cleanup_client", cleanup_client);
  d.sync<NoArgs>("get_connection_status", [](const NoArgs&, const AppHandle& handle) {
    return get_connection_status(handle.state<AppStateWrapper>());
  });
}

}  // namespace brontal::server
