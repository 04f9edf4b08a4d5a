#include "net/websocket.hpp"

#include <atomic>
#include <deque>

#include <boost/asio/as_tuple.hpp>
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

#include "net/ws_address.hpp"

namespace brontal::net {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;
using Clock = std::chrono::steady_clock;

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

struct WriteDone {
  explicit WriteDone(const Strand& strand) : signal(strand) {}
  StrandSignal signal;
  bool finished = false;
  std::optional<std::string> error;
};

struct Outgoing {
  bool ping = false;
  std::string text;
  std::shared_ptr<WriteDone> done;  // set when someone waits for the write
};

bool is_ip_literal(const std::string& host) {
  error_code ec;
  (void)asio::ip::make_address(host, ec);
  return !ec;
}

}  // namespace

// Everything but the socket's own type; touched only on the strand, except `writable`.
class WebSocket::Stream : public std::enable_shared_from_this<WebSocket::Stream> {
 public:
  explicit Stream(Strand s) : strand(std::move(s)), incoming_signal(strand) {}
  virtual ~Stream() = default;

  virtual Task<Result<void>> open(WsAddress address, WsSettings settings) = 0;
  virtual Task<std::pair<error_code, WsMessage>> read_one() = 0;
  virtual Task<error_code> write_one(const Outgoing& frame) = 0;
  virtual void close_socket() = 0;

  void start_reading() { asio::co_spawn(strand, reader_loop(shared_from_this()), asio::detached); }

  Task<std::optional<WsMessage>> next_until(Clock::time_point deadline) {
    for (;;) {
      if (!incoming.empty()) {
        WsMessage m = std::move(incoming.front());
        incoming.pop_front();
        co_return m;
      }
      if (reader_done) co_return WsMessage{WsMessage::Kind::Ended, {}};
      auto woke = co_await incoming_signal.wait_until(deadline);
      if (woke == StrandSignal::Woke::Cancelled) {
        close_now();
        co_return WsMessage{WsMessage::Kind::Error, "Operation canceled"};
      }
      if (woke == StrandSignal::Woke::Deadline && incoming.empty() && !reader_done) co_return std::nullopt;
    }
  }

  bool push(Outgoing frame) {
    if (!writable.load(std::memory_order_relaxed)) {
      finish(frame.done, "WebSocket closed");
      return false;
    }
    outgoing.push_back(std::move(frame));
    if (!writing) {
      writing = true;
      asio::co_spawn(strand, write_loop(shared_from_this()), asio::detached);
    }
    return true;
  }

  AsyncResult<void> write_and_wait(std::string text) {
    auto done = std::make_shared<WriteDone>(strand);
    if (!push({false, std::move(text), done})) co_return fail(*done->error);
    while (!done->finished) {
      StrandSignal::Woke woke = co_await done->signal.wait_until(Clock::time_point::max());
      if (woke == StrandSignal::Woke::Cancelled) {
        close_now();
        co_return fail("Operation canceled");
      }
    }
    if (done->error) co_return fail(*done->error);
    co_return Result<void>{};
  }

  void close_now() {
    writable.store(false, std::memory_order_relaxed);
    close_socket();
    for (auto& f : outgoing) finish(f.done, "WebSocket closed");
    outgoing.clear();
  }

  Strand strand;
  std::deque<WsMessage> incoming;
  bool reader_done = false;
  StrandSignal incoming_signal;
  std::deque<Outgoing> outgoing;
  bool writing = false;
  std::atomic<bool> writable{true};

 private:
  static void finish(const std::shared_ptr<WriteDone>& done, std::optional<std::string> error) {
    if (!done) return;
    done->finished = true;
    done->error = std::move(error);
    done->signal.wake();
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
      self->incoming.push_back(std::move(message));
      if (last) self->reader_done = true;
      self->incoming_signal.wake();
      if (last) co_return;
    }
  }

  static Task<void> write_loop(std::shared_ptr<Stream> self) {
    while (!self->outgoing.empty()) {
      Outgoing frame = std::move(self->outgoing.front());
      self->outgoing.pop_front();
      error_code ec = co_await self->write_one(frame);
      if (!ec) {
        finish(frame.done, std::nullopt);
        continue;
      }
      self->writable.store(false, std::memory_order_relaxed);
      finish(frame.done, ec.message());
      for (auto& rest : self->outgoing) finish(rest.done, ec.message());
      self->outgoing.clear();
    }
    self->writing = false;
  }
};

namespace {

template <class NextLayer>
class StreamOf final : public WebSocket::Stream {
 public:
  static constexpr bool kTls = !std::is_same_v<NextLayer, beast::tcp_stream>;

  explicit StreamOf(Strand s) : Stream(s), ws_(make_ws(s)) {}

  Task<Result<void>> open(WsAddress address, WsSettings settings) override {
    tcp::resolver resolver(strand);
    auto [rec, results] =
        co_await resolver.async_resolve(address.host, address.port, asio::as_tuple(asio::use_awaitable));
    if (rec) co_return fail(rec.message());
    auto& tcp_layer = beast::get_lowest_layer(ws_);
    auto [cec, endpoint] = co_await tcp_layer.async_connect(results, asio::as_tuple(asio::use_awaitable));
    if (cec) co_return fail(cec.message());
    tcp_layer.socket().set_option(tcp::no_delay(true));
    if constexpr (kTls) {
      auto& tls = ws_.next_layer();
      // SNI carries names only; an address literal is checked against the certificate as is.
      if (!is_ip_literal(address.host) && !SSL_set_tlsext_host_name(tls.native_handle(), address.host.c_str()))
        co_return fail("cannot set the TLS server name");
      tls.set_verify_mode(ssl::verify_peer);
      tls.set_verify_callback(ssl::host_name_verification(address.host));
      auto [tec] = co_await tls.async_handshake(ssl::stream_base::client, asio::as_tuple(asio::use_awaitable));
      if (tec) co_return fail(tec.message());
    }
    tcp_layer.expires_never();
    ws_.read_message_max(settings.max_message_bytes);
    auto [hec] = co_await ws_.async_handshake(address.host_header(), address.target,
                                              asio::as_tuple(asio::use_awaitable));
    if (hec) co_return fail(hec.message());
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

AsyncResult<std::shared_ptr<WebSocket>> WebSocket::connect(Strand strand, std::string_view url, WsSettings settings) {
  auto address = parse_ws_address(url);
  if (!address) co_return fail(address.error());
  std::shared_ptr<Stream> stream;
  if (address->secure)
    stream = std::make_shared<TlsStream>(strand);
  else
    stream = std::make_shared<PlainStream>(strand);
  auto opened = co_await run_on_strand(strand, stream->open(std::move(*address), settings));
  if (!opened) {
    asio::dispatch(strand, [stream] { stream->close_now(); });
    co_return fail(opened.error());
  }
  asio::dispatch(strand, [stream] { stream->start_reading(); });
  co_return std::shared_ptr<WebSocket>(new WebSocket(std::move(stream)));
}

WebSocket::~WebSocket() { close(); }

const Strand& WebSocket::strand() const { return stream_->strand; }

void WebSocket::close() {
  stream_->writable.store(false, std::memory_order_relaxed);
  asio::dispatch(stream_->strand, [s = stream_] { s->close_now(); });
}

Task<WsMessage> WebSocket::next() {
  auto m = co_await next_until(Clock::time_point::max());
  co_return std::move(*m);
}

Task<std::optional<WsMessage>> WebSocket::next_until(Clock::time_point deadline) {
  auto s = stream_;  // the stream outlives the wait, whatever happens to this handle
  co_return co_await run_on_strand(s->strand, s->next_until(deadline));
}

bool WebSocket::send_text(std::string text) {
  if (!stream_->writable.load(std::memory_order_relaxed)) return false;
  if (stream_->strand.running_in_this_thread()) return stream_->push({false, std::move(text), nullptr});
  asio::dispatch(stream_->strand, [s = stream_, t = std::move(text)]() mutable { s->push({false, std::move(t), nullptr}); });
  return true;
}

bool WebSocket::send_ping() {
  if (!stream_->writable.load(std::memory_order_relaxed)) return false;
  if (stream_->strand.running_in_this_thread()) return stream_->push({true, {}, nullptr});
  asio::dispatch(stream_->strand, [s = stream_] { s->push({true, {}, nullptr}); });
  return true;
}

AsyncResult<void> WebSocket::write_text(std::string text) {
  auto s = stream_;
  co_return co_await run_on_strand(s->strand, s->write_and_wait(std::move(text)));
}

}  // namespace brontal::net
