#include "websocket/client.hpp"

#include <spdlog/spdlog.h>

#include "common/strings.hpp"
#include "openclaw_ws/client.hpp"

namespace brontal::websocket {

namespace {

class OperatorChatTurns final : public ChatTurns {
 public:
  explicit OperatorChatTurns(std::shared_ptr<openclaw_ws::OpenClawWebSocketClient> client)
      : client_(std::move(client)) {}
  // A null client counts as not connected; send_chat_and_wait dereferences it and so needs a real
  // one.
  bool connected() const override { return client_ && client_->get_status().connected; }
  AsyncResult<std::string> send_chat_and_wait(std::string message, std::chrono::seconds limit) override {
    std::optional<std::string> main_session;
    co_return co_await client_->send_chat_and_wait(std::move(message), std::move(main_session), limit);
  }

 private:
  std::shared_ptr<openclaw_ws::OpenClawWebSocketClient> client_;
};

}  // namespace

std::pair<std::shared_ptr<WebSocketClient>, OutboundSender> WebSocketClient::create(
    std::string gateway_url, std::uint64_t user_id, std::uint64_t device_id, std::string token,
    std::shared_ptr<openclaw_ws::OpenClawWebSocketClient> openclaw_client,
    const WorkerBridgeFactory& make_worker_bridge) {
  std::shared_ptr<WebSocketClient> client(new WebSocketClient());
  client->openclaw_client_ = std::make_shared<OperatorChatTurns>(std::move(openclaw_client));
  std::weak_ptr<WebSocketClient> weak = client;
  client->link_ = std::make_unique<BackendLink>(
      std::move(gateway_url), user_id, device_id, std::move(token), network_link_connector(), nullptr,
      [weak](const json& message) {
        if (auto self = weak.lock()) self->handle_command_message(message);
      });
  if (make_worker_bridge) {
    if (auto bridge = make_worker_bridge(client->link_->sender()); bridge) {
      client->worker_bridge_ = std::move(*bridge);
      client->link_->set_bridge(client->worker_bridge_);
    } else {
      spdlog::warn("[worker-bridge] disabled: {}", bridge.error());
    }
  }
  auto sender = client->link_->sender();
  return {std::move(client), std::move(sender)};
}

void WebSocketClient::handle_command_message(const json& message) {
  auto command = parse_command_message(message);
  if (!command) return;
  // A command is the backend's text: cut, so a flood of long ones cannot flood the log, and
  // escaped, so it cannot forge lines.
  std::string shown = cut_to_length(escape_control_chars(command->command), kLogTextLimit);
  if (command->kind == CommandKind::Wx)
    spdlog::info("🎤 WX command: {}", shown);
  else
    spdlog::info("🎤 Siri command: {}", shown);
  Runtime::current().spawn(relay_command(openclaw_client_, std::move(*command), link_->sender()));
}

Task<void> WebSocketClient::stop() {
  // The bridge first: the loop's own disconnection report would otherwise name a lost link.
  if (worker_bridge_) {
    std::string reason = "signed out";
    co_await worker_bridge_->shut_down(std::move(reason));
  }
  link_->stop();
}

void start_websocket_client(std::shared_ptr<WebSocketClient> client) {
  // The client is a parameter, not a capture: parameters live in the coroutine frame, while
  // captures would die with the temporary lambda. It also keeps the client alive until run
  // returns.
  Runtime::current().spawn([](std::shared_ptr<WebSocketClient> self) -> Task<void> {
    co_await self->link_->run();
  }(std::move(client)));
}

}  // namespace brontal::websocket
