#pragma once
// A WebSocket client stream, ws:// or wss://, behind a small interface so only one file pays for
// the WebSocket library's compile time. Each stream runs on a strand of its own: one reader loop
// reads ahead into an inbox that a task of any executor waits on, and one write queue writes the
// frames in order. Reading and the owner's work on what was read go on side by side.
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/runtime.hpp"

namespace brontal::net {

struct WsMessage {
  enum class Kind {
    Text,
    Binary,
    Pong,   // a pong arrived, so an owner that pings can tell the link is alive
    Close,  // the peer closed the link
    Error,  // the link broke; `data` holds the error's words
    Ended,  // the reader has finished and every message has been taken
  };
  Kind kind = Kind::Ended;
  std::string data;  // the text or bytes of the frame
};

struct WsSettings {
  std::size_t max_message_bytes = 64 * 1024 * 1024;
  // How long the TCP connect, TLS and the upgrade may take together; zero: no limit.
  std::chrono::milliseconds open_limit{0};
};

class WebSocket {
 public:
  // Resolves, connects, runs TLS for wss:// (the peer's certificate and host name verified
  // against the system's trust store, the host name sent as SNI) and the WebSocket handshake.
  // Bounded only by `settings.open_limit`. The error is the failing step's words, e.g.
  // "Connection refused", or "connection not open within N ms".
  // The stream's strand is made from `ex`.
  static AsyncResult<std::shared_ptr<WebSocket>> connect(const asio::any_io_executor& ex, std::string_view url,
                                                         WsSettings settings = {});

  ~WebSocket();  // closes the socket
  WebSocket(const WebSocket&) = delete;
  WebSocket& operator=(const WebSocket&) = delete;

  // The next message, in the order read; one reader at a time. A cancelled wait closes the
  // socket, as a cancelled WebSocket read does.
  Task<WsMessage> next();
  // As next(), or none when the deadline passes first; the reading goes on.
  Task<std::optional<WsMessage>> next_until(std::chrono::steady_clock::time_point deadline);

  // Queues a frame, from any thread; frames are written one after the other in the order queued.
  // False once the stream can write no more (closed, or a write failed); a frame queued just
  // before that is dropped.
  bool send_text(std::string text);
  bool send_ping();
  // Queue a frame and wait until it is written: nothing, or the error's words.
  AsyncResult<void> write_text(std::string text);
  AsyncResult<void> write_ping();

  // Drops the link at once, from any thread: the reader ends and later writes fail.
  void close();

  class Stream;

 private:
  explicit WebSocket(std::shared_ptr<Stream> stream) : stream_(std::move(stream)) {}
  std::shared_ptr<Stream> stream_;
};

// Pings at once and then every `interval` until the timer is cancelled (the owner's connection
// ended) or a ping can no longer be queued. The waits run on the timer's executor.
Task<void> keep_pinging(std::shared_ptr<WebSocket> link, std::shared_ptr<asio::steady_timer> timer,
                        std::chrono::milliseconds interval);

}  // namespace brontal::net
