/*
 * Carries one WebSocket connection over plain TCP with Boost.Beast. Opening resolves, connects and
 * shakes hands on a strand, then starts a reader coroutine that turns what arrives into queued
 * items and wakes whoever waits in next_until(). The strand serialises the work on the stream,
 * while the queue and its end flag sit behind a mutex because callers read them from their own
 * executor. The reader, running writes and a posted close share ownership of the state, so it can
 * outlive the connection object.
 */
#include "net/ws_transport.hpp"

#include <deque>
#include <mutex>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "common/async_sync.hpp"

namespace brontal::net {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Strand = asio::strand<asio::any_io_executor>;

struct WsConnection::Impl {
  Impl(Strand s) : strand(s), ws(s), signal(s, 1) {}

  Strand strand;
  websocket::stream<beast::tcp_stream> ws;

  std::mutex m;
  std::deque<WsIncoming> items;
  bool reader_done = false;
  detail::Signal signal;

  // `last` sets the end flag under the same lock that adds the item, so a consumer gets that final
  // item first and Ended only after it.
  void push(WsIncoming item, bool last) {
    {
      std::lock_guard lk(m);
      items.push_back(std::move(item));
      if (last) reader_done = true;
    }
    // Woken after the lock is dropped, so the woken caller does not run straight into a held
    // mutex.
    detail::wake(signal);
  }
};

namespace {

struct ParsedUrl {
  std::string host, port, target;
};

Result<ParsedUrl> parse_ws_url(const std::string& url) {
  constexpr std::string_view scheme = "ws://";
  if (!url.starts_with(scheme)) return fail("unsupported URL scheme: " + url);
  std::string rest = url.substr(scheme.size());
  ParsedUrl out;
  auto slash = rest.find('/');
  // Without a slash the count is npos, which takes the whole rest as the authority.
  std::string authority = rest.substr(0, slash);
  out.target = slash == std::string::npos ? "/" : rest.substr(slash);
  auto colon = authority.rfind(':');
  if (colon == std::string::npos) {
    out.host = authority;
    out.port = "80";
  } else {
    out.host = authority.substr(0, colon);
    out.port = authority.substr(colon + 1);
  }
  if (out.host.empty()) return fail("invalid URL: " + url);
  return out;
}

Task<void> reader_loop(std::shared_ptr<WsConnection::Impl> impl) {
  for (;;) {
    beast::flat_buffer buffer;
    // as_tuple returns the error as a value, so a broken link becomes a queued item instead of an
    // exception that the detached coroutine would lose.
    auto [ec, n] = co_await impl->ws.async_read(buffer, asio::as_tuple(asio::use_awaitable));
    if (ec == websocket::error::closed) {
      impl->push({WsIncoming::Kind::Close, ""}, true);
      co_return;
    }
    if (ec) {
      impl->push({WsIncoming::Kind::Error, ec.message()}, true);
      co_return;
    }
    WsIncoming item;
    item.kind = impl->ws.got_text() ? WsIncoming::Kind::Text : WsIncoming::Kind::Binary;
    item.data = beast::buffers_to_string(buffer.data());
    impl->push(std::move(item), false);
  }
}

Task<Result<void>> open_on_strand(std::shared_ptr<WsConnection::Impl> impl, ParsedUrl url) {
  tcp::resolver resolver(impl->strand);
  auto [rec, results] = co_await resolver.async_resolve(url.host, url.port, asio::as_tuple(asio::use_awaitable));
  if (rec) co_return fail(rec.message());
  auto [cec, ep] =
      co_await beast::get_lowest_layer(impl->ws).async_connect(results, asio::as_tuple(asio::use_awaitable));
  if (cec) co_return fail(cec.message());
  beast::get_lowest_layer(impl->ws).socket().set_option(tcp::no_delay(true));
  beast::get_lowest_layer(impl->ws).expires_never();
  // A message above 64 MiB fails the read, which reaches the caller as an Error item and ends the
  // reader.
  impl->ws.read_message_max(64 * 1024 * 1024);
  auto [hec] = co_await impl->ws.async_handshake(url.host + ":" + url.port, url.target,
                                                 asio::as_tuple(asio::use_awaitable));
  if (hec) co_return fail(hec.message());
  // The callback is stored inside the stream that Impl owns; a shared pointer here would form a
  // cycle and keep Impl alive for good.
  std::weak_ptr<WsConnection::Impl> weak = impl;
  impl->ws.control_callback([weak](websocket::frame_type kind, beast::string_view) {
    if (kind != websocket::frame_type::pong) return;
    if (auto self = weak.lock()) self->push({WsIncoming::Kind::Pong, ""}, false);
  });
  // Started last, so the handshake has finished with the stream before the first read. Beast runs
  // the control callback from within reads, so pongs are noticed only while this loop runs.
  asio::co_spawn(impl->strand, reader_loop(impl), asio::detached);
  co_return Result<void>{};
}

// `text` is taken by value so that it lives in the coroutine frame: asio::buffer only points at it
// until the write completes.
Task<Result<void>> write_on_strand(std::shared_ptr<WsConnection::Impl> impl, std::string text, bool ping) {
  boost::system::error_code ec;
  if (ping) {
    std::tie(ec) = co_await impl->ws.async_ping({}, asio::as_tuple(asio::use_awaitable));
  } else {
    impl->ws.text(true);
    std::tie(ec, std::ignore) =
        co_await impl->ws.async_write(asio::buffer(text), asio::as_tuple(asio::use_awaitable));
  }
  if (ec) co_return fail(ec.message());
  co_return Result<void>{};
}

}  // namespace

AsyncResult<std::shared_ptr<WsConnection>> WsConnection::open(std::string url) {
  auto parsed = parse_ws_url(url);
  if (!parsed) co_return fail(parsed.error());
  auto ex = co_await asio::this_coro::executor;
  auto impl = std::make_shared<Impl>(asio::make_strand(asio::any_io_executor(ex)));
  auto opened = co_await asio::co_spawn(impl->strand, open_on_strand(impl, *parsed), asio::use_awaitable);
  if (!opened) {
    // The posted lambda holds its own reference, so the socket is closed on the strand even though
    // this coroutine returns at once.
    asio::post(impl->strand, [impl] {
      boost::system::error_code ignored;
      beast::get_lowest_layer(impl->ws).socket().close(ignored);
    });
    co_return fail(opened.error());
  }
  co_return std::shared_ptr<WsConnection>(new WsConnection(std::move(impl)));
}

// The reader holds its own reference to the state, so dropping the connection would not end it;
// closing the socket makes its pending read fail.
WsConnection::~WsConnection() { close(); }

void WsConnection::close() {
  asio::post(impl_->strand, [impl = impl_] {
    boost::system::error_code ignored;
    beast::get_lowest_layer(impl->ws).socket().shutdown(tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(impl->ws).socket().close(ignored);
  });
}

Task<WsIncoming> WsConnection::next() { return next_until(std::chrono::steady_clock::time_point::max()); }

Task<WsIncoming> WsConnection::next_until(std::chrono::steady_clock::time_point deadline) {
  auto impl = impl_;
  for (;;) {
    {
      std::lock_guard lk(impl->m);
      if (!impl->items.empty()) {
        WsIncoming item = std::move(impl->items.front());
        impl->items.pop_front();
        co_return item;
      }
      if (impl->reader_done) co_return WsIncoming{WsIncoming::Kind::Ended, ""};
    }
    if (deadline == std::chrono::steady_clock::time_point::max()) {
      co_await detail::wait_signal(impl->signal);
    } else if (!co_await detail::wait_signal_until(impl->signal, deadline)) {
      // An item may have arrived just as the deadline passed. Looking again under the lock lets
      // the loop deliver it instead of reporting Timeout.
      std::lock_guard lk(impl->m);
      if (impl->items.empty() && !impl->reader_done) co_return WsIncoming{WsIncoming::Kind::Timeout, ""};
    }
  }
}

AsyncResult<void> WsConnection::send_text(std::string text) {
  co_return co_await asio::co_spawn(impl_->strand, write_on_strand(impl_, std::move(text), false),
                                    asio::use_awaitable);
}

AsyncResult<void> WsConnection::send_ping() {
  co_return co_await asio::co_spawn(impl_->strand, write_on_strand(impl_, "", true), asio::use_awaitable);
}

}  // namespace brontal::net
