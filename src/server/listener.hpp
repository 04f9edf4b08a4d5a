#pragma once
// The callback endpoint on a loopback port over HTTP/1.1.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "common/runtime.hpp"
#include "common/timings.hpp"
#include "server/callback.hpp"

namespace brontal::server {

struct ServerLimits {
  // A connection that has not sent a whole request head, or the body it announced, within this
  // is closed.
  std::chrono::milliseconds read_limit = timing(Timing::CallbackReadLimit);
  // Connections served at once; further ones wait in the listen backlog, so a flood cannot take
  // the descriptors the rest of the program needs.
  std::size_t max_connections = 256;
  // How long accepting pauses when the process is out of descriptors (or until a connection ends).
  std::chrono::milliseconds accept_backoff = timing(Timing::CallbackAcceptBackoff);
};

class CallbackServer {
 public:
  // Listens on 127.0.0.1:port (0: any free port): "Failed to bind callback server to {}: {}".
  static Result<std::shared_ptr<CallbackServer>> bind(ServerState state, std::uint16_t port, ServerLimits limits = {});
  ~CallbackServer();
  CallbackServer(const CallbackServer&) = delete;
  CallbackServer& operator=(const CallbackServer&) = delete;

  std::uint16_t port() const;
  // Serves until stop(): "Callback server error: {}" when accepting fails for good.
  AsyncResult<void> run();
  // Closes the listener and lets go of the senders; open connections are closed soon after and
  // their requests get no relay. The port is free again when this returns.
  Task<void> stop();

  struct Impl;

 private:
  explicit CallbackServer(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<Impl> impl_;
};

// True when something on 127.0.0.1 accepts a TCP connection on the port (closed at once).
Task<bool> port_answers(std::uint16_t port);

}  // namespace brontal::server
