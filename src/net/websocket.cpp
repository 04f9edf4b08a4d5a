#include "net/websocket.hpp"

#include <atomic>
#include <deque>
#include <limits>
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
  // A local static is set up once, even when several threads make their first connection together.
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
  WriteDone done;  // set when someone wants to hear how the write went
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
  explicit Stream(Strand s) : strand(std::move(s)), signal(strand, 1), room(strand, 1) {}
  virtual ~Stream() = default;

  virtual Task<Result<void>> open(WsAddress address, WsSettings settings) = 0;
  virtual Task<std::pair<error_code, WsMessage>> read_one() = 0;
  virtual Task<error_code> write_one(const Outgoing& frame) = 0;
  virtual void close_socket() = 0;

  void start_reading(std::size_t read_ahead) {
    read_ahead_bytes = read_ahead;
    asio::co_spawn(strand, reader_loop(shared_from_this()), asio::detached);
  }

  Task<std::optional<WsMessage>> next_until(Clock::time_point deadline) {
    using namespace asio::experimental::awaitable_operators;
    for (;;) {
      if (auto taken = take()) co_return std::move(*taken);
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
    // A quick answer for the caller. push() tests the flag again, as a close may come in before
    // the frame reaches the strand.
    if (!writable.load(std::memory_order_relaxed)) return false;
    asio::dispatch(strand, [self = shared_from_this(), f = std::move(frame)]() mutable { self->push(std::move(f)); });
    return true;
  }

  void close() {
    // Cleared before the hop to the strand, so that sends are refused from now on and not only
    // once the socket is closed.
    writable.store(false, std::memory_order_relaxed);
    asio::dispatch(strand, [self = shared_from_this()] { self->close_now(); });
  }

  Strand strand;
  std::atomic<bool> writable{true};

  // On the strand: a message for the inbox; `last` ends the reading.
  void deliver(WsMessage message, bool last) {
    {
      std::lock_guard lk(m);
      incoming_bytes += message.data.size();
      incoming.push_back(std::move(message));
      if (last) reader_done = true;
    }
    detail::wake(signal);
  }

 private:
  // The next message of the inbox, or an end once the reader has finished.
  std::optional<WsMessage> take() {
    std::lock_guard lk(m);
    if (incoming.empty()) {
      if (reader_done) return WsMessage{WsMessage::Kind::Ended, {}};
      return std::nullopt;
    }
    WsMessage msg = std::move(incoming.front());
    incoming.pop_front();
    bool was_full = incoming_bytes >= read_ahead_bytes;
    incoming_bytes -= msg.data.size();
    if (was_full && incoming_bytes < read_ahead_bytes) detail::wake(room);
    return msg;
  }

  bool inbox_full() {
    std::lock_guard lk(m);
    return incoming_bytes >= read_ahead_bytes;
  }

  // On the strand.
  void push(Outgoing frame) {
    // The frame was accepted but the link closed before it got here; whoever waits for it still
    // needs an answer.
    if (!writable.load(std::memory_order_relaxed)) {
      finish(frame, fail("WebSocket closed"));
      return;
    }
    outgoing.push_back(std::move(frame));
    // One loop at a time keeps the frames in order and prevents overlapping writes, which Beast
    // forbids. A running loop picks up the new frame by itself.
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
    detail::wake(room);  // a reader waiting for room reads once more, and finds the socket closed
  }

  static void finish(Outgoing& frame, Result<void> result) {
    if (auto done = std::exchange(frame.done, nullptr)) done(std::move(result));
  }

  static Task<void> reader_loop(std::shared_ptr<Stream> self) {
    for (;;) {
      // A reader that has not taken what was read holds the rest back in the socket.
      while (self->inbox_full() && self->writable.load(std::memory_order_relaxed))
        co_await detail::wait_signal(self->room);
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
      // Moved out before the wait, because close_now() may clear the queue while the write is
      // under way.
      Outgoing frame = std::move(self->outgoing.front());
      self->outgoing.pop_front();
      error_code ec = co_await self->write_one(frame);
      if (!ec) {
        finish(frame, Result<void>{});
        continue;
      }
      // After a failed write nothing more can go out, so the waiting frames get the same error and
      // the emptied queue ends the loop.
      self->writable.store(false, std::memory_order_relaxed);
      finish(frame, fail(ec.message()));
      for (auto& rest : self->outgoing) finish(rest, fail(ec.message()));
      self->outgoing.clear();
    }
    // There is no suspension between finding the queue empty and this line, so on the strand no
    // push() can slip in and leave a frame unwritten.
    self->writing = false;
  }

  std::mutex m;
  std::deque<WsMessage> incoming;
  std::size_t incoming_bytes = 0;
  std::size_t read_ahead_bytes = std::numeric_limits<std::size_t>::max();
  bool reader_done = false;
  detail::Signal signal;
  detail::Signal room;  // the inbox has room again

  std::deque<Outgoing> outgoing;
  bool writing = false;
};

namespace {

// The socket layer under the WebSocket (under TLS for wss://). It is a type of its own for two
// reasons.
//
// Its writes are gathered: what the layers above write while a socket write is under way goes
// out together with the next one, so a burst of frames costs one system call and one completion
// instead of one of each per frame. A write counts as done once gathered while less than
// kGatherLimit bytes wait; beyond that it waits for the socket, so a peer that stops reading
// still holds the writer up.
//
// Its teardown drops the connection at once: Beast's waits for the peer to end the TCP
// connection (and, over TLS, for its close_notify) after a close, so a peer that sends Close, or a
// frame we refuse, and then keeps the connection open would hold the read for ever. The close
// frame has gone out by then.
class TcpLayer : public beast::tcp_stream {
 public:
  static constexpr std::size_t kGatherLimit = 256 * 1024;

  explicit TcpLayer(const Strand& strand) : beast::tcp_stream(strand), gather_(std::make_shared<Gather>()) {}

  // What holds this layer: kept alive while a gathered write is under way.
  void held_by(std::weak_ptr<void> owner) { owner_ = std::move(owner); }

  // Beast writes one operation at a time on this layer, so at most one write waits for room.
  template <class Buffers, class Handler>
  void async_write_some(const Buffers& buffers, Handler&& handler) {
    auto ex = asio::get_associated_executor(handler, get_executor());
    auto done = [ex](auto h, error_code ec, std::size_t n) {
      asio::post(ex, beast::bind_front_handler(std::move(h), ec, n));
    };
    Gather& g = *gather_;
    if (g.failed) return done(std::forward<Handler>(handler), g.failed, 0);
    std::size_t n = asio::buffer_size(buffers);
    std::size_t at = g.pending.size();
    g.pending.resize(at + n);
    asio::buffer_copy(asio::buffer(g.pending.data() + at, n), buffers);
    if (!g.busy) flush();
    if (g.pending.size() < kGatherLimit) return done(std::forward<Handler>(handler), error_code{}, n);
    g.waiting = std::make_unique<WaitingOf<std::decay_t<Handler>, decltype(ex)>>(std::forward<Handler>(handler), ex, n);
  }

 private:
  struct Waiting {
    virtual ~Waiting() = default;
    virtual void complete(error_code ec) = 0;
  };
  template <class Handler, class Ex>
  struct WaitingOf final : Waiting {
    WaitingOf(Handler h, Ex e, std::size_t size) : handler(std::move(h)), ex(std::move(e)), n(size) {}
    void complete(error_code ec) override {
      asio::post(ex, beast::bind_front_handler(std::move(handler), ec, ec ? 0 : n));
    }
    Handler handler;
    Ex ex;
    std::size_t n;
  };
  // On the strand.
  struct Gather {
    std::vector<char> pending;  // gathered, not yet given to the socket
    std::vector<char> writing;  // given to the socket
    bool busy = false;
    error_code failed;
    std::unique_ptr<Waiting> waiting;
  };

  void flush() {
    Gather& g = *gather_;
    g.busy = true;
    std::swap(g.pending, g.writing);
    g.pending.clear();
    asio::async_write(socket(), asio::buffer(g.writing), [this, keep = owner_.lock(), gather = gather_](error_code ec, std::size_t) {
      Gather& g = *gather;
      g.writing.clear();
      g.busy = false;
      if (ec) {
        g.failed = ec;
        if (auto w = std::move(g.waiting)) w->complete(ec);
        return;
      }
      if (!g.pending.empty()) flush();
      if (g.waiting && g.pending.size() < kGatherLimit) std::exchange(g.waiting, nullptr)->complete(error_code{});
    });
  }

  std::shared_ptr<Gather> gather_;
  std::weak_ptr<void> owner_;
};

class TlsLayer : public beast::ssl_stream<TcpLayer> {
 public:
  using beast::ssl_stream<TcpLayer>::ssl_stream;
};

template <class Layer, class Handler>
void drop_at_once(Layer& layer, Handler&& handler) {
  error_code ignored;
  auto& socket = beast::get_lowest_layer(layer).socket();
  socket.shutdown(tcp::socket::shutdown_both, ignored);
  socket.close(ignored);
  asio::post(layer.get_executor(), beast::bind_front_handler(std::forward<Handler>(handler), error_code{}));
}

template <class Handler>
void async_teardown(beast::role_type, TcpLayer& layer, Handler&& handler) {
  drop_at_once(layer, std::forward<Handler>(handler));
}

template <class Handler>
void async_teardown(beast::role_type, TlsLayer& layer, Handler&& handler) {
  drop_at_once(layer, std::forward<Handler>(handler));
}

template <class NextLayer>
class StreamOf final : public WebSocket::Stream {
 public:
  static constexpr bool kTls = std::is_same_v<NextLayer, TlsLayer>;

  explicit StreamOf(Strand s) : Stream(s), ws_(make_ws(s)) {}

  Task<Result<void>> open(WsAddress address, WsSettings settings) override {
    beast::get_lowest_layer(ws_).held_by(weak_from_this());
    tcp::resolver resolver(strand);
    auto [rec, results] =
        co_await resolver.async_resolve(address.host, address.port, asio::as_tuple(asio::use_awaitable));
    if (rec) co_return fail(rec.message());
    auto& tcp_layer = beast::get_lowest_layer(ws_);
    auto [cec, endpoint] = co_await tcp_layer.async_connect(results, asio::as_tuple(asio::use_awaitable));
    if (cec) co_return fail(cec.message());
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
      if (tec) co_return fail(tec.message());
    }
    ws_.read_message_max(settings.max_message_bytes);
    auto [hec] = co_await ws_.async_handshake(address.host_header(), address.target,
                                              asio::as_tuple(asio::use_awaitable));
    if (hec) co_return fail(hec.message());
    // Weak: the callback lives in the stream it reports to.
    ws_.control_callback([weak = weak_from_this()](websocket::frame_type kind, beast::string_view) {
      if (kind != websocket::frame_type::pong) return;
      if (auto self = weak.lock()) self->deliver({WsMessage::Kind::Pong, {}}, false);
    });
    co_return Result<void>{};
  }

  // Completes with a whole message, however many frames it came in. got_text() describes the
  // message just read, so it is asked before the next read.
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

  // asio::buffer() only points at the text, so the frame must live until the write ends;
  // write_loop() holds it in a local.
  Task<error_code> write_one(const Outgoing& frame) override {
    if (frame.ping) {
      auto [ec] = co_await ws_.async_ping({}, asio::as_tuple(asio::use_awaitable));
      co_return ec;
    }
    ws_.text(true);
    auto [ec, n] = co_await ws_.async_write(asio::buffer(frame.text), asio::as_tuple(asio::use_awaitable));
    co_return ec;
  }

  // Sends no WebSocket close frame. Closing makes the pending read and write finish with an error,
  // which is how both loops learn of it; errors from a socket already closed are ignored.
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

using PlainStream = StreamOf<TcpLayer>;
using TlsStream = StreamOf<TlsLayer>;

}  // namespace

AsyncResult<std::shared_ptr<WebSocket>> WebSocket::connect(const asio::any_io_executor& ex, std::string_view url,
                                                           WsSettings settings) {
  auto address = parse_ws_address(url);
  if (!address) co_return fail(address.error());
  // A caller on a strand shares it: its writes and their outcomes then need no hop.
  const Strand* own = ex.target<Strand>();
  Strand strand = own ? *own : asio::make_strand(ex);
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
  asio::dispatch(strand, [stream, ahead = settings.read_ahead_bytes] { stream->start_reading(ahead); });
  co_return std::shared_ptr<WebSocket>(new WebSocket(std::move(stream)));
}

WebSocket::~WebSocket() { close(); }

void WebSocket::close() { stream_->close(); }

Task<WsMessage> WebSocket::next() {
  auto m = co_await next_until(Clock::time_point::max());
  // Dereferenced without a check: only the timer branch returns none, and a deadline of max()
  // never takes it.
  co_return std::move(*m);
}

Task<std::optional<WsMessage>> WebSocket::next_until(Clock::time_point deadline) {
  auto s = stream_;  // the stream outlives the wait, whatever happens to this handle
  co_return co_await s->next_until(deadline);
}

bool WebSocket::send_text(std::string text, WriteDone done) {
  return stream_->queue({false, std::move(text), std::move(done)});
}

bool WebSocket::send_ping(WriteDone done) { return stream_->queue({true, {}, std::move(done)}); }

namespace {

// Queues through `send` and waits for the write's outcome.
template <class Send>
AsyncResult<void> written(Send send) {
  auto [tx, rx] = Oneshot<Result<void>>::make(co_await asio::this_coro::executor);
  auto sender = std::make_shared<Oneshot<Result<void>>::Sender>(std::move(tx));
  if (!send([sender](Result<void> r) { sender->send(std::move(r)); })) co_return fail("WebSocket closed");
  auto outcome = co_await rx.recv();
  if (!outcome) co_return fail("WebSocket closed");
  co_return std::move(*outcome);
}

}  // namespace

// Named, not temporaries inside the co_await: g++ 12 destroys such temporaries twice.
AsyncResult<void> WebSocket::write_text(std::string text) {
  auto send = [this, &text](WriteDone done) { return send_text(std::move(text), std::move(done)); };
  auto writing = written(std::move(send));
  co_return co_await std::move(writing);
}

AsyncResult<void> WebSocket::write_ping() {
  auto send = [this](WriteDone done) { return send_ping(std::move(done)); };
  auto writing = written(std::move(send));
  co_return co_await std::move(writing);
}

}  // namespace brontal::net
