#pragma once
// A plain WebSocket client connection behind a small interface, so only one file pays for
// the WebSocket library's compile time. One reader loop per connection fills a queue; callers
// wait on that queue with a deadline, so a timed wait never cancels a read halfway.
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "common/runtime.hpp"

namespace brontal::net {

struct WsIncoming {
  enum class Kind { Text, Binary, Pong, Close, Error, Ended, Timeout };
  Kind kind = Kind::Ended;  // Pong: a pong arrived, so a link that pings can tell it is alive
  std::string data;  // the text of a text frame, or the error's words
};

class WsConnection {
 public:
  // Opens a TCP connection and runs the WebSocket handshake on the run time's executor.
  // `url` is "ws://host:port[/path]".
  static AsyncResult<std::shared_ptr<WsConnection>> open(std::string url);

  ~WsConnection();  // closes the socket
  WsConnection(const WsConnection&) = delete;
  WsConnection& operator=(const WsConnection&) = delete;

  // The next item read; Ended once the reader has finished and the queue is empty.
  Task<WsIncoming> next();
  // As next(), or Timeout when the deadline passes first (the read itself goes on).
  Task<WsIncoming> next_until(std::chrono::steady_clock::time_point deadline);

  // Writes are not to be overlapped; each completes before the next starts.
  AsyncResult<void> send_text(std::string text);
  AsyncResult<void> send_ping();

  // Drops the TCP link at once; the reader ends and later sends fail.
  void close();

  struct Impl;

 private:
  explicit WsConnection(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<Impl> impl_;
};

}  // namespace brontal::net
