#include "server/listener.hpp"

#include <unistd.h>

#include <array>
#include <unordered_map>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "common/fs.hpp"
#include "common/strand_wait.hpp"
#include "platform/socket_owner.hpp"

namespace brontal::server {

namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// The listener's state lives on its strand; each connection's stream lives on a strand of its
// own, so a stream's timer and the task reading it never run at once. `port`, `limits` and
// `peer_check` are set before serving starts and only read after.
struct CallbackServer::Impl {
  // Touched only on the connection's strand.
  struct Session {
    Session(std::uint64_t n, tcp::socket socket, std::shared_ptr<const ServerState> senders)
        : id(n), stream(std::move(socket)), state(std::move(senders)) {}
    const std::uint64_t id;  // an address may be reused before the end of its last user is noted
    beast::tcp_stream stream;
    std::shared_ptr<const ServerState> state;  // none once the server stopped
  };

  Impl(Strand s, ServerState senders, ServerLimits l, PeerCheck check)
      : strand(std::move(s)),
        acceptor(strand),
        state(std::make_shared<const ServerState>(std::move(senders))),
        limits(l),
        peer_check(std::move(check)),
        slot_freed(strand) {}

  Strand strand;
  tcp::acceptor acceptor;
  std::uint16_t port = 0;
  std::shared_ptr<const ServerState> state;  // none once stopped
  ServerLimits limits;
  PeerCheck peer_check;
  std::unordered_map<std::uint64_t, std::weak_ptr<Session>> sessions;
  std::uint64_t next_session = 0;
  StrandSignal slot_freed;  // a connection ended, or the server stopped
  bool stopped = false;
};

namespace {

using Impl = CallbackServer::Impl;
using Session = Impl::Session;

RequestHead head_of(const http::request_parser<http::string_body>& parser) {
  const auto& req = parser.get();
  RequestHead head;
  head.method = std::string(req.method_string());
  head.target = std::string(req.target());
  if (auto it = req.find(http::field::host); it != req.end()) head.host = std::string(it->value());
  head.host_repeated = req.count(http::field::host) > 1;
  head.has_origin = req.find(http::field::origin) != req.end();
  if (auto it = req.find(http::field::content_type); it != req.end()) head.content_type = std::string(it->value());
  if (auto length = parser.content_length()) head.content_length = *length;
  head.unframed_body = req.find(http::field::transfer_encoding) != req.end() && !parser.chunked();
  return head;
}

// The parser's refusals of what it read; the end of the stream before a request is none.
bool is_malformed(const beast::error_code& ec) {
  return ec.category() == make_error_code(http::error::bad_method).category() && ec != http::error::end_of_stream;
}

// Returns whether the whole answer was written; the caller lingers or keeps the connection only
// then.
Task<bool> write_response(beast::tcp_stream& stream, const Response& r, bool keep_alive) {
  http::response<http::string_body> res{static_cast<http::status>(r.status), 11};
  if (!r.content_type.empty()) res.set(http::field::content_type, r.content_type);
  if (!r.allow.empty()) res.set(http::field::allow, r.allow);
  res.body() = r.body;
  res.keep_alive(keep_alive);
  // Sets Content-Length from the body, so it must come after the body is assigned.
  res.prepare_payload();
  auto [ec, n] = co_await http::async_write(stream, res, asio::as_tuple(asio::use_awaitable));
  co_return !ec;
}

// A peer still sending what we did not read would get a reset, and lose our answer with it:
// stop sending, then read and drop what comes for a short while before closing.
Task<void> linger(beast::tcp_stream& stream) {
  beast::error_code ec;
  stream.socket().shutdown(tcp::socket::shutdown_send, ec);
  // Set once for the whole loop, so a peer that keeps sending is cut off after two seconds in
  // total, or after 4 * 2,097,152 = 8,388,608 bytes if that comes first.
  stream.expires_after(std::chrono::seconds(2));
  std::array<char, 16384> sink;
  std::size_t total = 0;
  while (total < 4 * kBodyLimit) {
    auto [rec, n] = co_await stream.async_read_some(asio::buffer(sink), asio::as_tuple(asio::use_awaitable));
    if (rec) break;
    total += n;
  }
}

// The last answer on a connection whose input is left unread.
Task<void> refuse(beast::tcp_stream& stream, const Response& response) {
  // Named, not inside the condition: g++ 12 miscompiles a co_await there followed by another.
  bool written = co_await write_response(stream, response, false);
  if (written) co_await linger(stream);
}

bool peer_is_ours(const Impl& server, tcp::socket& socket) {
  beast::error_code peer_ec, local_ec;
  auto peer = socket.remote_endpoint(peer_ec);
  auto local = socket.local_endpoint(local_ec);
  return !peer_ec && !local_ec && server.peer_check(peer, local);
}

// Closes the connection first, then frees its place, so the count of connections is the count
// of descriptors they hold.
struct SessionEnd {
  std::shared_ptr<Impl> server;
  std::shared_ptr<Session> session;
  ~SessionEnd() {
    session->stream.close();
    asio::post(server->strand, [server = server, key = session->id] {
      server->sessions.erase(key);
      server->slot_freed.wake();
    });
  }
};

Task<void> serve(std::shared_ptr<Impl> server, std::shared_ptr<Session> session) {
  SessionEnd end{server, session};
  auto& stream = session->stream;
  if (!peer_is_ours(*server, stream.socket())) {
    // Named: g++ 12 destroys temporaries of a co_await expression twice.
    auto refused = refuse_foreign_peer();
    co_await refuse(stream, refused);
    co_return;
  }
  beast::flat_buffer buffer;
  for (;;) {
    http::request_parser<http::string_body> parser;
    // A declared length over the limit is the head check's 413; the limit then holds for chunks.
    parser.body_limit(boost::none);
    stream.expires_after(server->limits.read_limit);
    auto [hec, hn] = co_await http::async_read_header(stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
    if (hec) {
      // A client that went away, timed out or sent nothing gets no answer; a broken head does.
      if (is_malformed(hec)) {
        auto refused = refuse_malformed(hec.message(), hec == http::error::header_limit);
        co_await refuse(stream, refused);
      }
      co_return;
    }
    auto head = head_of(parser);
    if (auto refused = check_request_head(head, server->port)) {
      co_await refuse(stream, *refused);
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
    auto state = session->state;
    if (!state) co_return;
    bool keep_alive = !bec && parser.get().keep_alive();
    auto response = respond(*state, head, body, server->port);
    state.reset();
    bool written = co_await write_response(stream, response, keep_alive);
    if (!written) co_return;
    if (bec) {
      co_await linger(stream);  // what follows the unreadable body stays unread
      co_return;
    }
    if (!keep_alive) break;
  }
  beast::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
}

bool out_of_descriptors(const beast::error_code& ec) {
  return ec == asio::error::no_descriptors || ec == std::errc::too_many_files_open_in_system ||
         ec == asio::error::no_buffer_space || ec == asio::error::no_memory;
}

// On the listener's strand.
Task<Result<void>> accept_loop(std::shared_ptr<Impl> server) {
  bool starved = false;
  for (;;) {
    while (!server->stopped && server->sessions.size() >= server->limits.max_connections)
      co_await server->slot_freed.wait_until(Clock::time_point::max());
    if (server->stopped) co_return Result<void>{};
    asio::any_io_executor session_strand = asio::make_strand(server->strand.get_inner_executor());
    auto [ec, socket] = co_await server->acceptor.async_accept(session_strand, asio::as_tuple(asio::use_awaitable));
    if (server->stopped) co_return Result<void>{};
    if (ec) {
      if (out_of_descriptors(ec)) {
        // The connection stays in the backlog and the listener stays readable: retrying at once
        // would spin. Try again when a connection ends, or after a pause.
        if (!std::exchange(starved, true)) spdlog::warn("⚠️ Callback server cannot accept: {}", ec.message());
        co_await server->slot_freed.wait_until(Clock::now() + server->limits.accept_backoff);
        continue;
      }
      if (ec == asio::error::connection_aborted) continue;
      beast::error_code ignored;
      server->acceptor.close(ignored);
      co_return fail(fmt::format("Callback server error: {}", ec.message()));
    }
    starved = false;
    set_close_on_exec(socket.native_handle());
    beast::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    auto session = std::make_shared<Session>(++server->next_session, std::move(socket), server->state);
    server->sessions.emplace(session->id, session);
    spawn_detached(session_strand, serve(server, std::move(session)), "callback server connection");
  }
}

// On the listener's strand.
Task<void> stop_on_strand(std::shared_ptr<Impl> server) {
  server->stopped = true;
  server->state.reset();
  beast::error_code ignored;
  server->acceptor.close(ignored);
  server->slot_freed.wake();
  for (const auto& [key, weak] : server->sessions) {
    if (auto session = weak.lock())
      asio::post(session->stream.get_executor(), [session] {
        session->state.reset();
        session->stream.close();
      });
  }
  co_return;
}

}  // namespace

Result<std::shared_ptr<CallbackServer>> CallbackServer::bind(ServerState state, std::uint16_t port,
                                                              ServerLimits limits, PeerCheck peer_check) {
  auto strand = asio::make_strand(asio::any_io_executor(Runtime::current().executor()));
  auto impl = std::make_shared<Impl>(std::move(strand), std::move(state), limits, std::move(peer_check));
  beast::error_code ec;
  tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
  impl->acceptor.open(endpoint.protocol(), ec);
  if (!ec) set_close_on_exec(impl->acceptor.native_handle());
  if (!ec) impl->acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) impl->acceptor.bind(endpoint, ec);
  if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (!ec) impl->port = impl->acceptor.local_endpoint(ec).port();
  if (ec) {
    // Closed with a code of its own: the bind's is the one the caller reads.
    beast::error_code ignored;
    impl->acceptor.close(ignored);
    return fail(fmt::format("Failed to bind callback server to 127.0.0.1:{}: {}", port, ec.message()));
  }
  spdlog::info("🟢 Callback server listening on http://127.0.0.1:{}", impl->port);
  return std::shared_ptr<CallbackServer>(new CallbackServer(std::move(impl)));
}

CallbackServer::~CallbackServer() = default;

std::uint16_t CallbackServer::port() const { return impl_->port; }

AsyncResult<void> CallbackServer::run() {
  auto accepting = accept_loop(impl_);
  auto result = co_await run_on_strand(impl_->strand, std::move(accepting));
  // A server that ended lets go of its senders, so the interface forwarder ends too.
  co_await stop();
  co_return result;
}

Task<void> CallbackServer::stop() {
  auto stopping = stop_on_strand(impl_);
  co_await run_on_strand(impl_->strand, std::move(stopping));
}

PeerCheck same_user_peer_check() {
  return [](const tcp::endpoint& peer, const tcp::endpoint& local) {
    if (!peer.address().is_v4() || !local.address().is_v4()) return false;
    platform::Ipv4End self{peer.address().to_v4().to_bytes(), peer.port()};
    platform::Ipv4End other{local.address().to_v4().to_bytes(), local.port()};
    auto owner = platform::socket_owner(self, other);
    return owner && *owner == ::geteuid();
  };
}

// A refused connection or a failed lookup both count as no answer.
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
