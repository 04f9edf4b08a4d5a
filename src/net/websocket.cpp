#include "net/websocket.hpp"

#include <atomic>
#include <deque>
#include <mutex>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "common/async_sync.hpp"
#include "common/fs.hpp"
#include "net/ws_address.hpp"

namespace brontal::net {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;
using Clock = std::chrono::steady_clock;
using Strand = asio::strand<asio::any_io_executor>;

namespace {

// One client context for every wss:// stream: the system's trust store is read once.
ssl::context& tls_client_context() {
  static ssl::context* ctx = [] {
    auto* c = new ssl::context(ssl::context::tls_client);  // never destroyed: streams may outlive main
    c->set_default_verify_paths();
    c->set_verify_mode(ssl::verify_peer);
    return c;
  }();
  return *ctx;
}

struct Outgoing {
  bool ping = false;
  std::string text;
  std::optional<Oneshot<Result<void>>::Sender> done;  // set when someone waits for the write
};

bool is_ip_literal(const std::string& host) {
  error_code ec;
  (void)asio::ip::make_address(host, ec);
  return !ec;
}

}  // namespace

// The stream's strand runs the socket: the reader loop, the write queue, the close. The inbox is
// shared with the reading task under its own lock; `writable` is read from any thread.
class WebSocket::Stream : public std::enable_shared_from_this<WebSocket::Stream> {
 public:
  explicit Stream(Strand s) : strand(std::move(s)), signal(strand, 1) {}
  virtual ~Stream() = default;

  virtual Task<Result<void>> open(WsAddress address, WsSettings settings) = 0;
  virtual Task<std::pair<error_code, WsMessage>> read_one() = 0;
  virtual Task<error_code> write_one(const Outgoing& frame) = 0;
  virtual void close_socket() = 0;

  void start_reading() { asio::co_spawn(strand, reader_loop(shared_from_this()), asio::detached); }

  Task<std::optional<WsMessage>> next_until(Clock::time_point deadline) {
    using namespace asio::experimental::awaitable_operators;
    for (;;) {
      {
        std::lock_guard lk(m);
        if (!incoming.empty()) {
          WsMessage msg = std::move(incoming.front());
          incoming.pop_front();
          co_return msg;
        }
        if (reader_done) co_return WsMessage{WsMessage::Kind::Ended, {}};
      }
      // Nothing but a cancellation of the waiting task fails these waits.
      bool cancelled = false;
      if (deadline == Clock::time_point::max()) {
        auto [ec] = co_await signal.channel.async_receive(asio::as_tuple(asio::use_awaitable));
        cancelled = static_cast<bool>(ec);
      } else {
        asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
        auto woke = co_await (signal.channel.async_receive(asio::as_tuple(asio::use_awaitable)) ||
                              timer.async_wait(asio::as_tuple(asio::use_awaitable)));
        if (woke.index() == 0) {
          cancelled = static_cast<bool>(std::get<0>(std::get<0>(woke)));
        } else if (std::get<0>(std::get<1>(woke))) {
          cancelled = true;
        } else {
          std::lock_guard lk(m);
          if (incoming.empty() && !reader_done) co_return std::nullopt;
        }
      }
      if (cancelled) {
        close();
        co_return WsMessage{WsMessage::Kind::Error, "Operation canceled"};
      }
    }
  }

  // From any thread.
  bool queue(Outgoing frame) {
    if (!writable.load(std::memory_order_relaxed)) return false;
    asio::dispatch(strand, [self = shared_from_this(), f = std::move(frame)]() mutable { self->push(std::move(f)); });
    return true;
  }

  void close() {
    writable.store(false, std::memory_order_relaxed);
    asio::dispatch(strand, [self = shared_from_this()] { self->close_now(); });
  }

  Strand strand;
  std::atomic<bool> writable{true};

  // On the strand: a message for the inbox; `last` ends the reading.
  void deliver(WsMessage message, bool last) {
    {
      std::lock_guard lk(m);
      incoming.push_back(std::move(message));
      if (last) reader_done = true;
    }
    detail::wake(signal);
  }

 private:
  // On the strand.
  void push(Outgoing frame) {
    if (!writable.load(std::memory_order_relaxed)) {
      finish(frame, fail("WebSocket closed"));
      return;
    }
    outgoing.push_back(std::move(frame));
    if (!writing) {
      writing = true;
      asio::co_spawn(strand, write_loop(shared_from_this()), asio::detached);
    }
  }

  void close_now() {
    writable.store(false, std::memory_order_relaxed);
    close_socket();
    for (auto& f : outgoing) finish(f, fail("WebSocket closed"));
    outgoing.clear();
  }

  static void finish(Outgoing& frame, Result<void> result) {
    if (frame.done) frame.done->send(std::move(result));
  }

  static Task<void> reader_loop(std::shared_ptr<Stream> self) {
    for (;;) {
      auto [ec, message] = co_await self->read_one();
      bool last = true;
      if (ec == websocket::error::closed)
        message = {WsMessage::Kind::Close, {}};
      else if (ec)
        message = {WsMessage::Kind::Error, ec.message()};
      else
        last = false;
      self->deliver(std::move(message), last);
      if (last) co_return;
    }
  }

  static Task<void> write_loop(std::shared_ptr<Stream> self) {
    while (!self->outgoing.empty()) {
      Outgoing frame = std::move(self->outgoing.front());
      self->outgoing.pop_front();
      error_code ec = co_await self->write_one(frame);
      if (!ec) {
        finish(frame, Result<void>{});
        continue;
      }
      self->writable.store(false, std::memory_order_relaxed);
      finish(frame, fail(ec.message()));
      for (auto& rest : self->outgoing) finish(rest, fail(ec.message()));
      self->outgoing.clear();
    }
    self->writing = false;
  }

  std::mutex m;
  std::deque<WsMessage> incoming;
  bool reader_done = false;
  detail::Signal signal;

  std::deque<Outgoing> outgoing;
  bool writing = false;
};

namespace {

template <class NextLayer>
class StreamOf final : public WebSocket::Stream {
 public:
  static constexpr bool kTls = !std::is_same_v<NextLayer, beast::tcp_stream>;

  explicit StreamOf(Strand s) : Stream(s), ws_(make_ws(s)) {}

  Task<Result<void>> open(WsAddress address, WsSettings settings) override {
    const bool limited = settings.open_limit.count() > 0;
    const auto deadline = Clock::now() + settings.open_limit;
    // A peer that takes the connection but never answers the upgrade must not hold the caller.
    auto failure = [&](const error_code& ec) -> Result<void> {
      if (limited && ec == beast::error::timeout)
        return fail("connection not open within " + std::to_string(settings.open_limit.count()) + " ms");
      return fail(ec.message());
    };
    tcp::resolver resolver(strand);
    auto [rec, results] =
        co_await resolver.async_resolve(address.host, address.port, asio::as_tuple(asio::use_awaitable));
    if (rec) co_return fail(rec.message());
    auto& tcp_layer = beast::get_lowest_layer(ws_);
    if (limited) tcp_layer.expires_at(deadline);
    auto [cec, endpoint] = co_await tcp_layer.async_connect(results, asio::as_tuple(asio::use_awaitable));
    if (cec) co_return failure(cec);
    set_close_on_exec(tcp_layer.socket().native_handle());
    tcp_layer.socket().set_option(tcp::no_delay(true));
    if constexpr (kTls) {
      auto& tls = ws_.next_layer();
      // SNI carries names only; an address literal is checked against the certificate as is.
      if (!is_ip_literal(address.host) && !SSL_set_tlsext_host_name(tls.native_handle(), address.host.c_str()))
        co_return fail("cannot set the TLS server name");
      tls.set_verify_mode(ssl::verify_peer);
      tls.set_verify_callback(ssl::host_name_verification(address.host));
      auto [tec] = co_await tls.async_handshake(ssl::stream_base::client, asio::as_tuple(asio::use_awaitable));
      if (tec) co_return failure(tec);
    }
    ws_.read_message_max(settings.max_message_bytes);
    auto [hec] = co_await ws_.async_handshake(address.host_header(), address.target,
                                              asio::as_tuple(asio::use_awaitable));
    if (hec) co_return failure(hec);
    tcp_layer.expires_never();  // an open link is watched by its owner's pings
    // Weak: the callback lives in the stream it reports to.
    ws_.control_callback([weak = weak_from_this()](websocket::frame_type kind, beast::string_view) {
      if (kind != websocket::frame_type::pong) return;
      if (auto self = weak.lock()) self->deliver({WsMessage::Kind::Pong, {}}, false);
    });
    co_return Result<void>{};
  }

  Task<std::pair<error_code, WsMessage>> read_one() override {
    beast::flat_buffer buffer;
    auto [ec, n] = co_await ws_.async_read(buffer, asio::as_tuple(asio::use_awaitable));
    WsMessage m;
    if (!ec) {
      m.kind = ws_.got_text() ? WsMessage::Kind::Text : WsMessage::Kind::Binary;
      m.data = beast::buffers_to_string(buffer.data());
    }
    co_return std::pair{ec, std::move(m)};
  }

  Task<error_code> write_one(const Outgoing& frame) override {
    if (frame.ping) {
      auto [ec] = co_await ws_.async_ping({}, asio::as_tuple(asio::use_awaitable));
      co_return ec;
    }
    ws_.text(true);
    auto [ec, n] = co_await ws_.async_write(asio::buffer(frame.text), asio::as_tuple(asio::use_awaitable));
    co_return ec;
  }

  void close_socket() override {
    error_code ignored;
    auto& socket = beast::get_lowest_layer(ws_).socket();
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
  }

 private:
  static websocket::stream<NextLayer> make_ws(const Strand& s) {
    if constexpr (kTls)
      return websocket::stream<NextLayer>(s, tls_client_context());
    else
      return websocket::stream<NextLayer>(s);
  }

  websocket::stream<NextLayer> ws_;
};

using PlainStream = StreamOf<beast::tcp_stream>;
using TlsStream = StreamOf<beast::ssl_stream<beast::tcp_stream>>;

}  // namespace

AsyncResult<std::shared_ptr<WebSocket>> WebSocket::connect(const asio::any_io_executor& ex, std::string_view url,
                                                           WsSettings settings) {
  auto address = parse_ws_address(url);
  if (!address) co_return fail(address.error());
  Strand strand = asio::make_strand(ex);
  std::shared_ptr<Stream> stream;
  if (address->secure)
    stream = std::make_shared<TlsStream>(strand);
  else
    stream = std::make_shared<PlainStream>(strand);
  auto opened = co_await asio::co_spawn(strand, stream->open(std::move(*address), settings), asio::use_awaitable);
  if (!opened) {
    stream->close();
    co_return fail(opened.error());
  }
  asio::dispatch(strand, [stream] { stream->start_reading(); });
  co_return std::shared_ptr<WebSocket>(new WebSocket(std::move(stream)));
}

WebSocket::~WebSocket() { close(); }

void WebSocket::close() { stream_->close(); }

Task<WsMessage> WebSocket::next() {
  auto m = co_await next_until(Clock::time_point::max());
  co_return std::move(*m);
}

Task<std::optional<WsMessage>> WebSocket::next_until(Clock::time_point deadline) {
  auto s = stream_;  // the stream outlives the wait, whatever happens to this handle
  co_return co_await s->next_until(deadline);
}

bool WebSocket::send_text(std::string text) { return stream_->queue({false, std::move(text), std::nullopt}); }

bool WebSocket::send_ping() { return stream_->queue({true, {}, std::nullopt}); }

AsyncResult<void> WebSocket::write_text(std::string text) {
  auto [tx, rx] = Oneshot<Result<void>>::make(co_await asio::this_coro::executor);
  if (!stream_->queue({false, std::move(text), std::move(tx)})) co_return fail("WebSocket closed");
  auto written = co_await rx.recv();
  if (!written) co_return fail("WebSocket closed");
  co_return std::move(*written);
}

AsyncResult<void> WebSocket::write_ping() {
  auto [tx, rx] = Oneshot<Result<void>>::make(co_await asio::this_coro::executor);
  if (!stream_->queue({true, {}, std::move(tx)})) co_return fail("WebSocket closed");
  auto written = co_await rx.recv();
  if (!written) co_return fail("WebSocket closed");
  co_return std::move(*written);
}

Task<void> keep_pinging(std::shared_ptr<WebSocket> link, std::shared_ptr<asio::steady_timer> timer,
                        std::chrono::milliseconds interval) {
  for (;;) {
    if (!link->send_ping()) co_return;
    timer->expires_after(interval);
    auto [ec] = co_await timer->async_wait(asio::as_tuple(asio::use_awaitable));
    if (ec) co_return;
  }
}

}  // namespace brontal::net
