#include "server/listener.hpp"

#include <array>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "common/fs.hpp"

namespace brontal::server {

namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

struct CallbackServer::Impl {
  Impl(ServerState s, std::uint16_t p, const Executor& ex)
      : state(std::make_shared<const ServerState>(std::move(s))),
        port(p),
        strand(asio::make_strand(asio::any_io_executor(ex))),
        acceptor(strand) {}

  std::shared_ptr<const ServerState> current_state() {
    std::lock_guard lk(m);
    return state;
  }

  std::mutex m;
  std::shared_ptr<const ServerState> state;  // none once stopped
  std::uint16_t port;
  asio::strand<asio::any_io_executor> strand;  // the listener is touched only here
  tcp::acceptor acceptor;
  std::atomic<bool> stopped{false};
};

namespace {

constexpr auto kReadLimit = std::chrono::seconds(30);

RequestHead head_of(const http::request_parser<http::string_body>& parser) {
  const auto& req = parser.get();
  RequestHead head;
  head.method = std::string(req.method_string());
  head.target = std::string(req.target());
  if (auto it = req.find(http::field::host); it != req.end()) head.host = std::string(it->value());
  head.has_origin = req.find(http::field::origin) != req.end();
  if (auto it = req.find(http::field::content_type); it != req.end()) head.content_type = std::string(it->value());
  if (auto length = parser.content_length()) head.content_length = *length;
  return head;
}

Task<bool> write_response(beast::tcp_stream& stream, const Response& r, bool keep_alive) {
  http::response<http::string_body> res{static_cast<http::status>(r.status), 11};
  if (!r.content_type.empty()) res.set(http::field::content_type, r.content_type);
  if (!r.allow.empty()) res.set(http::field::allow, r.allow);
  res.body() = r.body;
  res.keep_alive(keep_alive);
  res.prepare_payload();
  auto [ec, n] = co_await http::async_write(stream, res, asio::as_tuple(asio::use_awaitable));
  co_return !ec;
}

// A peer still sending the body we refused would get a reset, and lose our answer with it: stop
// sending, then read and drop what comes for a short while before closing.
Task<void> linger(beast::tcp_stream& stream) {
  beast::error_code ec;
  stream.socket().shutdown(tcp::socket::shutdown_send, ec);
  stream.expires_after(std::chrono::seconds(2));
  std::array<char, 16384> sink;
  std::size_t total = 0;
  while (total < 4 * kBodyLimit) {
    auto [rec, n] = co_await stream.async_read_some(asio::buffer(sink), asio::as_tuple(asio::use_awaitable));
    if (rec) break;
    total += n;
  }
}

Task<void> session(std::shared_ptr<CallbackServer::Impl> server, tcp::socket socket) {
  beast::tcp_stream stream(std::move(socket));
  beast::flat_buffer buffer;
  for (;;) {
    if (server->stopped.load()) break;
    http::request_parser<http::string_body> parser;
    // A declared length over the limit is the head check's 413; the limit then holds for chunks.
    parser.body_limit(boost::none);
    stream.expires_after(kReadLimit);
    auto [hec, hn] = co_await http::async_read_header(stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
    if (hec) break;  // the client went away, sent no request or no valid head
    auto head = head_of(parser);
    if (auto refused = check_request_head(head, server->port)) {
      // The body stays unread, so the connection cannot carry another request.
      if (co_await write_response(stream, *refused, false)) co_await linger(stream);
      co_return;
    }
    parser.body_limit(kBodyLimit);
    BodyRead body;
    auto [bec, bn] = co_await http::async_read(stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
    if (bec == http::error::body_limit) {
      body.too_long = true;
    } else if (bec) {
      body.error = bec.message();
    } else {
      body.text = std::move(parser.get().body());
    }
    auto state = server->current_state();
    if (!state) break;
    bool keep_alive = !bec && parser.get().keep_alive();
    auto response = respond(*state, head, body, server->port);
    bool written = co_await write_response(stream, response, keep_alive);
    if (written && body.too_long) {
      co_await linger(stream);
      co_return;
    }
    if (!written || !keep_alive) break;
  }
  beast::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
}

}  // namespace

std::shared_ptr<CallbackServer> CallbackServer::create(ServerState state, std::uint16_t port) {
  auto ex = Runtime::current().executor();
  return std::shared_ptr<CallbackServer>(new CallbackServer(std::make_shared<Impl>(std::move(state), port, ex)));
}

CallbackServer::~CallbackServer() = default;

namespace {

Task<Result<void>> listen_and_accept(std::shared_ptr<CallbackServer::Impl> impl) {
  auto address = fmt::format("127.0.0.1:{}", impl->port);
  beast::error_code ec;
  tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), impl->port);
  impl->acceptor.open(endpoint.protocol(), ec);
  if (!ec) set_close_on_exec(impl->acceptor.native_handle());
  if (!ec) impl->acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) impl->acceptor.bind(endpoint, ec);
  if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    impl->acceptor.close(ec);
    co_return fail(fmt::format("Failed to bind callback server to {}: {}", address, ec.message()));
  }
  spdlog::info("🟢 Callback server listening on http://{}", address);
  for (;;) {
    auto [aec, socket] = co_await impl->acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
    if (impl->stopped.load()) co_return Result<void>{};
    if (aec) {
      // Running out of descriptors and the like pass; anything else ends the server.
      if (aec == asio::error::no_descriptors || aec == asio::error::connection_aborted) continue;
      impl->acceptor.close(aec);
      co_return fail(fmt::format("Callback server error: {}", aec.message()));
    }
    set_close_on_exec(socket.native_handle());
    socket.set_option(tcp::no_delay(true), aec);
    asio::co_spawn(Runtime::current().executor(), session(impl, std::move(socket)), asio::detached);
  }
}

}  // namespace

AsyncResult<void> CallbackServer::run() {
  auto impl = impl_;
  auto accepting = listen_and_accept(impl);
  auto result = co_await asio::co_spawn(impl->strand, std::move(accepting), asio::use_awaitable);
  // A server that ended lets go of its senders, so the interface forwarder ends too.
  stop();
  co_return result;
}

void CallbackServer::stop() {
  impl_->stopped.store(true);
  {
    std::lock_guard lk(impl_->m);
    impl_->state.reset();
  }
  asio::post(impl_->acceptor.get_executor(), [impl = impl_] {
    beast::error_code ignored;
    impl->acceptor.close(ignored);
  });
}

AsyncResult<void> start_callback_server(websocket::OutboundSender ws_sender, FrontendQueue::Sender frontend_sender,
                                        std::uint16_t port) {
  auto server = CallbackServer::create(ServerState{std::move(ws_sender), std::move(frontend_sender)}, port);
  co_return co_await server->run();
}

}  // namespace brontal::server

namespace brontal::server {

Task<bool> port_answers(std::uint16_t port) {
  auto ex = co_await asio::this_coro::executor;
  tcp::resolver resolver(ex);
  std::string host = "127.0.0.1", service = std::to_string(port);
  auto [rec, results] = co_await resolver.async_resolve(host, service, asio::as_tuple(asio::use_awaitable));
  if (rec) co_return false;
  for (const auto& entry : results) {
    tcp::socket socket(ex);
    auto [cec] = co_await socket.async_connect(entry.endpoint(), asio::as_tuple(asio::use_awaitable));
    if (!cec) {
      beast::error_code ignored;
      socket.close(ignored);
      co_return true;
    }
  }
  co_return false;
}

}  // namespace brontal::server
