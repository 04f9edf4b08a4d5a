#pragma once
// A WebSocket client stream, ws:// or wss://, behind a small interface so only one file pays for
// the WebSocket library's compile time. Each stream runs on a strand of its own: one reader loop
// reads ahead into a bounded inbox that a task of any executor waits on, and one write queue
// writes the frames in order. Reading and the owner's work on what was read go on side by side.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/link_machine.hpp"
#include "common/runtime.hpp"

namespace brontal::net {

using WsMessage = link::Frame;

struct WsSettings {
  // A larger message ends the link: the reader's last message is an Error ("message too big").
  std::size_t max_message_bytes = 64 * 1024 * 1024;
  // The reader stops reading while the messages waiting in the inbox hold this many bytes.
  std::size_t read_ahead_bytes = 4 * 1024 * 1024;
};

// Told once how a queued frame went: written, or the error's words.
using WriteDone = std::function<void(Result<void>)>;

class WebSocket {
 public:
  // Resolves, connects, runs TLS for wss:// (the peer's certificate and host name verified
  // against the system's trust store, the host name sent as SNI) and the WebSocket handshake,
  // with no time limit of its own: a caller that bounds it cancels the wait. The error is the
  // failing step's words, e.g. "Connection refused". The stream runs on `ex` when that is a
  // strand, else on a strand made from it.
  static AsyncResult<std::shared_ptr<WebSocket>> connect(const asio::any_io_executor& ex, std::string_view url,
                                                         WsSettings settings = {});

  ~WebSocket();  // closes the socket
  WebSocket(const WebSocket&) = delete;
  WebSocket& operator=(const WebSocket&) = delete;

  // The next message, in the order read; one reader at a time. A cancelled wait closes the
  // socket, as a cancelled WebSocket read does.
  Task<WsMessage> next();
  // As next(), or none when the deadline passes first; the reading goes on.
  Task<std::optional<WsMessage>> next_until(link::Time deadline);

  // Queues a frame, from any thread; frames are written one after the other in the order queued,
  // and `done` (when given) hears how each went, on the stream's strand, in that order. False,
  // and `done` is not called, once the stream can write no more (closed, or a write failed).
  bool send_text(std::string text, WriteDone done = {});
  bool send_ping(WriteDone done = {});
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

}  // namespace brontal::net
