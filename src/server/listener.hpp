#pragma once
// The callback endpoint on a loopback port over HTTP/1.1.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "common/runtime.hpp"
#include "server/callback.hpp"

namespace brontal::server {

class CallbackServer : public std::enable_shared_from_this<CallbackServer> {
 public:
  static std::shared_ptr<CallbackServer> create(ServerState state, std::uint16_t port);
  ~CallbackServer();

  // Binds 127.0.0.1:port and serves until stop(): "Failed to bind callback server to {}: {}",
  // "Callback server error: {}".
  AsyncResult<void> run();
  // Closes the listener and lets go of the senders; requests still open get no relay.
  void stop();

  struct Impl;

 private:
  explicit CallbackServer(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<Impl> impl_;
};

// True when something on 127.0.0.1 accepts a TCP connection on the port (closed at once).
Task<bool> port_answers(std::uint16_t port);

// Runs a server with these senders on the port until it stops.
AsyncResult<void> start_callback_server(websocket::OutboundSender ws_sender, FrontendQueue::Sender frontend_sender,
                                        std::uint16_t port);

}  // namespace brontal::server
