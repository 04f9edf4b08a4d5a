// The link's connections over the network transport.
#include <boost/asio/detached.hpp>

#include "net/websocket.hpp"
#include "websocket/client.hpp"

namespace brontal::websocket {

namespace {

class NetworkConnection final : public LinkConnection {
 public:
  explicit NetworkConnection(std::shared_ptr<net::WebSocket> ws) : ws_(std::move(ws)) {}
  // The pump holds its own reference to the socket, so dropping ws_ alone would not end the
  // connection; the explicit close ties it to this object's life.
  ~NetworkConnection() override { ws_->close(); }
  AsyncResult<void> write_text(std::string text) override { return ws_->write_text(std::move(text)); }
  AsyncResult<void> send_ping() override { return ws_->write_ping(); }
  void close() override { ws_->close(); }

 private:
  std::shared_ptr<net::WebSocket> ws_;
};

// Only Text and Error keep their data; the other kinds travel as the kind alone.
LinkFrame to_frame(net::WsMessage in) {
  using K = net::WsMessage::Kind;
  switch (in.kind) {
    case K::Text: return {LinkFrame::Kind::Text, std::move(in.data)};
    case K::Binary: return {LinkFrame::Kind::Binary, {}};
    case K::Pong: return {LinkFrame::Kind::Pong, {}};
    case K::Close: return {LinkFrame::Kind::Close, {}};
    case K::Error: return {LinkFrame::Kind::Error, std::move(in.data)};
    case K::Ended: break;
  }
  return {LinkFrame::Kind::Ended, {}};
}

bool is_last(LinkFrame::Kind kind) {
  return kind == LinkFrame::Kind::Close || kind == LinkFrame::Kind::Error || kind == LinkFrame::Kind::Ended;
}

// Hands the closing frame on before it returns, so the sink learns of the end. Taking ws by value
// keeps the socket alive while a read is pending, even after the NetworkConnection is gone.
Task<void> pump(std::shared_ptr<net::WebSocket> ws, FrameSink sink) {
  for (;;) {
    auto frame = to_frame(co_await ws->next());
    // Worked out first, because the next line moves the frame away.
    bool last = is_last(frame.kind);
    sink(std::move(frame));
    if (last) co_return;
  }
}

class NetworkConnector final : public LinkConnector {
 public:
  AsyncResult<std::shared_ptr<LinkConnection>> connect(std::string address, FrameSink sink) override {
    auto ws = co_await net::WebSocket::connect(co_await asio::this_coro::executor, address);
    if (!ws) co_return fail(ws.error());
    // The pump gets a copy of the pointer, so this must come before the move below. It runs
    // detached and ends by itself at a last frame; nothing holds back the first frames until the
    // caller has the connection.
    asio::co_spawn(co_await asio::this_coro::executor, pump(*ws, std::move(sink)), asio::detached);
    co_return std::make_shared<NetworkConnection>(std::move(*ws));
  }
};

}  // namespace

std::shared_ptr<LinkConnector> network_link_connector() { return std::make_shared<NetworkConnector>(); }

}  // namespace brontal::websocket
