#pragma once
// A WebSocket client stream, ws:// or wss://, behind a small interface so only one file pays for
// the WebSocket library's compile time. Each stream lives on one strand: its reader loop, its
// write queue and the tasks that read it all run there, so its owner can keep its own state on
// the same strand without locks.
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/runtime.hpp"
#include "common/strand_wait.hpp"

namespace brontal::net {

struct WsMessage {
  enum class Kind {
    Text,
    Binary,
    Close,  // the peer closed the link
    Error,  // the link broke; `data` holds the error's words
    Ended,  // the reader has finished and every message has been taken
  };
  Kind kind = Kind::Ended;
  std::string data;  // the text or bytes of the frame
};

struct WsSettings {
  std::size_t max_message_bytes = 64 * 1024 * 1024;
};

class WebSocket {
 public:
  // Resolves, connects, runs TLS for wss:// (the peer's certificate and host name verified
  // against the system's trust store, the host name sent as SNI) and the WebSocket handshake.
  // No time-out of its own. The error is the failing step's words, e.g. "Connection refused".
  static AsyncResult<std::shared_ptr<WebSocket>> connect(Strand strand, std::string_view url,
                                                         WsSettings settings = {});

  ~WebSocket();  // closes the socket
  WebSocket(const WebSocket&) = delete;
  WebSocket& operator=(const WebSocket&) = delete;

  const Strand& strand() const;

  // The next message, in the order read; one reader at a time. Cheapest from a task on the
  // stream's strand. A cancelled wait closes the socket, as a cancelled WebSocket read does.
  Task<WsMessage> next();
  // As next(), or none when the deadline passes first; the reading goes on.
  Task<std::optional<WsMessage>> next_until(std::chrono::steady_clock::time_point deadline);

  // Queues a frame; frames are written one after the other in the order queued. False once the
  // stream can write no more (closed, or a write failed); a queued frame is then dropped.
  bool send_text(std::string text);
  bool send_ping();
  // Queues a text frame and waits until it is written: nothing, or the error's words.
  AsyncResult<void> write_text(std::string text);

  // Drops the link at once, from any thread: the reader ends and later writes fail.
  void close();

  class Stream;

 private:
  explicit WebSocket(std::shared_ptr<Stream> stream) : stream_(std::move(stream)) {}
  std::shared_ptr<Stream> stream_;
};

}  // namespace brontal::net
