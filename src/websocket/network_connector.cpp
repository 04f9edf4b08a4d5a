// The link's connections over the network transport.
#include "net/websocket.hpp"
#include "websocket/client.hpp"

namespace brontal::websocket {

namespace {

class NetworkConnection final : public LinkConnection {
 public:
  explicit NetworkConnection(std::shared_ptr<net::WebSocket> ws) : ws_(std::move(ws)) {}
  ~NetworkConnection() override { ws_->close(); }
  Task<LinkFrame> next() override { return ws_->next(); }
  void write_text(std::string text, WriteDone done) override {
    auto shared = std::make_shared<WriteDone>(std::move(done));
    if (!ws_->send_text(std::move(text), [shared](Result<void> r) { (*shared)(std::move(r)); }))
      (*shared)(fail("WebSocket closed"));
  }
  void write_ping(WriteDone done) override {
    auto shared = std::make_shared<WriteDone>(std::move(done));
    if (!ws_->send_ping([shared](Result<void> r) { (*shared)(std::move(r)); })) (*shared)(fail("WebSocket closed"));
  }
  void close() override { ws_->close(); }

 private:
  std::shared_ptr<net::WebSocket> ws_;
};

class NetworkConnector final : public LinkConnector {
 public:
  AsyncResult<std::shared_ptr<LinkConnection>> connect(std::string address) override {
    net::WsSettings settings;
    // The reader holds at most about one frame of the largest size ahead of the loop.
    settings.max_message_bytes = kMaxBackendFrameBytes;
    settings.read_ahead_bytes = kMaxBackendFrameBytes;
    auto ws = co_await net::WebSocket::connect(co_await asio::this_coro::executor, address, settings);
    if (!ws) co_return fail(ws.error());
    co_return std::make_shared<NetworkConnection>(std::move(*ws));
  }
};

}  // namespace

std::shared_ptr<LinkConnector> network_link_connector() { return std::make_shared<NetworkConnector>(); }

}  // namespace brontal::websocket
