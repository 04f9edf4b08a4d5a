#include "websocket/link.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <spdlog/spdlog.h>

#include "websocket/link_address.hpp"

namespace brontal::websocket {

namespace {
using Clock = std::chrono::steady_clock;
}

BackendLink::BackendLink(std::string gateway_url, std::uint64_t user_id, std::uint64_t device_id, std::string token,
                         std::shared_ptr<LinkConnector> connector, std::shared_ptr<WorkerBridgeHooks> bridge,
                         std::function<void(const json&)> on_message, LinkTimings timings)
    : gateway_url_(std::move(gateway_url)),
      user_id_(user_id),
      device_id_(device_id),
      token_(std::move(token)),
      connector_(std::move(connector)),
      bridge_(std::move(bridge)),
      on_message_(std::move(on_message)),
      timings_(timings) {
  auto [tx, rx] = LoopQueue::make(Runtime::current().executor());
  tx_ = std::move(tx);
  rx_ = std::move(rx);
}

BackendLink::~BackendLink() = default;

void BackendLink::stop() {
  stopped_.store(true);
  tx_.send(LoopEvent{LoopEvent::Kind::Stop, {}, 0, {}});
}

Task<void> BackendLink::run() {
  if (std::exchange(taken_, true)) {
    spdlog::error("❌ Gateway WebSocket loop started twice");
    co_return;
  }
  LoopQueue::Receiver rx = std::move(rx_);
  std::uint64_t connection_id = 0;
  while (!stopped_.load()) {
    auto address = build_link_address(gateway_url_, user_id_, device_id_, token_);
    spdlog::info("🔌 Connecting to Gateway WebSocket: {}",
                 masked_link_address(gateway_url_, user_id_, device_id_, token_));
    auto opened = co_await open_connection(address, ++connection_id);
    if (!opened) {
      spdlog::error("❌ Gateway WebSocket connection error: {}", redact_token(opened.error(), token_));
      if (bridge_) {
        std::string reason = "main gateway websocket connect failed";
        co_await bridge_->mark_gateway_disconnected(std::move(reason));
      }
    } else {
      auto conn = std::move(*opened);
      Served how = Served::Stopped;
      if (!stopped_.load()) {
        spdlog::info("🟢 Gateway WebSocket connected");
        if (bridge_) bridge_->set_gateway_connected();
        how = co_await serve(*conn, rx, connection_id);
      }
      conn->close();
      if (bridge_) {
        std::string reason = "main gateway websocket disconnected";
        co_await bridge_->mark_gateway_disconnected(std::move(reason));
      }
      if (how == Served::Stopped) break;
    }
    if (stopped_.load()) break;
    spdlog::info("🔄 Reconnecting Gateway WebSocket in 5 seconds...");
    if (!co_await pause(rx)) break;
  }
  spdlog::info("🔌 Gateway WebSocket stopped");
}

Task<Result<std::shared_ptr<LinkConnection>>> BackendLink::open_connection(const std::string& address,
                                                                            std::uint64_t id) {
  using namespace asio::experimental::awaitable_operators;
  if (auto scheme = check_link_scheme(address); !scheme) co_return fail(scheme.error());
  LoopQueue::Sender tx = tx_;
  FrameSink sink = [tx, id](LinkFrame frame) { tx.send(LoopEvent{LoopEvent::Kind::Frame, {}, id, std::move(frame)}); };
  asio::steady_timer limit(co_await asio::this_coro::executor, timings_.handshake_limit);
  // Named first: g++ 12 destroys temporaries of a co_await expression twice.
  std::string target = address;
  auto connecting = connector_->connect(std::move(target), std::move(sink));
  auto first = co_await (std::move(connecting) || limit.async_wait(asio::use_awaitable));
  if (first.index() == 1)
    co_return fail(fmt::format("handshake not finished within {} ms", timings_.handshake_limit.count()));
  co_return std::move(std::get<0>(first));
}

Task<BackendLink::Served> BackendLink::serve(LinkConnection& conn, LoopQueue::Receiver& rx, std::uint64_t id) {
  auto next_ping = Clock::now();
  int unanswered = 0;
  for (;;) {
    if (stopped_.load()) co_return Served::Stopped;
    auto now = Clock::now();
    if (now >= next_ping) {
      if (unanswered >= timings_.missed_pongs_limit) {
        spdlog::warn("⚠️ Gateway WebSocket missed {} pongs, dropping the connection", unanswered);
        co_return Served::Lost;
      }
      if (auto pinged = co_await conn.send_ping(); !pinged) {
        spdlog::warn("⚠️ Failed to send gateway websocket ping");
        co_return Served::Lost;
      }
      ++unanswered;
      next_ping = std::max(next_ping + timings_.ping_interval, now);
      continue;
    }
    if (!backlog_.empty()) {
      auto item = std::move(backlog_.front());
      backlog_.pop_front();
      if (!co_await write(conn, item)) co_return Served::Lost;
      continue;
    }
    auto [status, event] = co_await rx.recv_until(next_ping);
    if (status == RecvStatus::Timeout) continue;
    if (status == RecvStatus::Closed || event->kind == LoopEvent::Kind::Stop) co_return Served::Stopped;
    if (event->kind == LoopEvent::Kind::Outbound) {
      if (!co_await write(conn, event->outbound)) co_return Served::Lost;
      continue;
    }
    if (event->connection != id) continue;  // left over from an earlier connection
    auto& frame = event->frame;
    switch (frame.kind) {
      case LinkFrame::Kind::Text: co_await handle_incoming_text(frame.data); break;
      case LinkFrame::Kind::Binary: break;
      case LinkFrame::Kind::Pong: unanswered = 0; break;
      case LinkFrame::Kind::Close: spdlog::info("🔴 Gateway WebSocket closed by server"); co_return Served::Lost;
      case LinkFrame::Kind::Error:
        spdlog::error("❌ Gateway WebSocket read error: {}", redact_token(frame.data, token_));
        co_return Served::Lost;
      case LinkFrame::Kind::Ended: spdlog::info("🔴 Gateway WebSocket stream ended"); co_return Served::Lost;
    }
  }
}

Task<bool> BackendLink::write(LinkConnection& conn, const GatewayOutboundMessage& item) {
  std::string text = outbound_text(item);
  auto written = co_await conn.write_text(std::move(text));
  if (written) co_return true;
  spdlog::error("❌ Failed to send gateway websocket message: {}", redact_token(written.error(), token_));
  co_return false;
}

Task<void> BackendLink::handle_incoming_text(const std::string& text) {
  auto parsed = parse_json(text);
  if (!parsed) {
    spdlog::warn("⚠️ Failed to parse gateway websocket message: {}", parsed.error());
    co_return;
  }
  if (bridge_) {
    json copy = *parsed;
    co_await bridge_->handle_gateway_message(std::move(copy));
  }
  if (on_message_) on_message_(*parsed);
}

// The pause between attempts; what is queued meanwhile waits for the next connection.
Task<bool> BackendLink::pause(LoopQueue::Receiver& rx) {
  auto until = Clock::now() + timings_.reconnect_delay;
  for (;;) {
    auto [status, event] = co_await rx.recv_until(until);
    if (status == RecvStatus::Timeout) co_return !stopped_.load();
    if (status == RecvStatus::Closed || event->kind == LoopEvent::Kind::Stop) co_return false;
    if (event->kind == LoopEvent::Kind::Outbound) backlog_.push_back(std::move(event->outbound));
  }
}

}  // namespace brontal::websocket
