#pragma once
// The backend link client of one sign-in: its values, the gateway operator client that command
// relays use, the outbound queue and the optional worker bridge.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "common/json.hpp"
#include "websocket/link.hpp"
#include "websocket/messages.hpp"
#include "websocket/relay.hpp"

namespace brontal::openclaw_ws {
class OpenClawWebSocketClient;
}

namespace brontal::websocket {

// Makes the worker bridge from a sending end of the link's queue.
using WorkerBridgeFactory = std::function<Result<std::shared_ptr<WorkerBridgeHooks>>(OutboundSender)>;

class WebSocketClient : public std::enable_shared_from_this<WebSocketClient> {
 public:
  // The client and a further sending end of its queue (for the callback server). Never fails:
  // a bridge that cannot be made is logged and the client runs without one.
  static std::pair<std::shared_ptr<WebSocketClient>, OutboundSender> create(
      std::string gateway_url, std::uint64_t user_id, std::uint64_t device_id, std::string token,
      std::shared_ptr<openclaw_ws::OpenClawWebSocketClient> openclaw_client,
      const WorkerBridgeFactory& make_worker_bridge = {});

  // Starts a relay task for a "wx_command" or "siri_command"; ignores every other message.
  void handle_command_message(const json& message);

  OutboundSender outbound_sender() const { return link_->sender(); }
  // Ends the run loop and the worker bridge (sign-out): no further connection with this sign-in.
  Task<void> stop();

 private:
  friend void start_websocket_client(std::shared_ptr<WebSocketClient> client);
  WebSocketClient() = default;

  std::shared_ptr<ChatTurns> openclaw_client_;
  std::shared_ptr<WorkerBridgeHooks> worker_bridge_;  // none when it could not be made
  std::unique_ptr<BackendLink> link_;
};

// Starts the client's run loop as a task and returns at once.
void start_websocket_client(std::shared_ptr<WebSocketClient> client);

// The connector over the network (ws:// and wss://).
std::shared_ptr<LinkConnector> network_link_connector();

}  // namespace brontal::websocket
