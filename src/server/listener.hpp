#pragma once
// The callback endpoint on a loopback port over HTTP/1.1.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include <boost/asio/ip/tcp.hpp>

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

// Whether the socket at the other end of an accepted connection belongs to this user: `peer` is
// that socket's address, `local` the server's end.
using PeerCheck =
    std::function<bool(const asio::ip::tcp::endpoint& peer, const asio::ip::tcp::endpoint& local)>;
// Asks the system whose the peer socket is; one it cannot find counts as another user's.
PeerCheck same_user_peer_check();

class CallbackServer {
 public:
  // Listens on 127.0.0.1:port (0: any free port): "Failed to bind callback server to {}: {}".
  static Result<std::shared_ptr<CallbackServer>> bind(ServerState state, std::uint16_t port, ServerLimits limits = {},
                                                      PeerCheck peer_check = same_user_peer_check());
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
