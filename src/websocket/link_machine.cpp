#include "websocket/link_machine.hpp"

#include <algorithm>

#include <spdlog/spdlog.h>

#include "websocket/link_address.hpp"

namespace brontal::websocket {

namespace act = link_action;
namespace ev = link_event;

LinkMachine::LinkMachine(std::string gateway_url, std::uint64_t user_id, std::uint64_t device_id, std::string token,
                         LinkTimings timings)
    : gateway_url_(std::move(gateway_url)),
      user_id_(user_id),
      device_id_(device_id),
      token_(std::move(token)),
      timings_(timings),
      pings_(timings.ping_interval) {}

std::string LinkMachine::redacted(std::string text) const { return redact_token(std::move(text), token_); }

bool LinkMachine::wants_outbound() const {
  return phase_ == Phase::Serving && !stopping_ && in_flight_.size() < kWindowItems &&
         in_flight_bytes_ < kWindowBytes;
}

std::vector<LinkAction> LinkMachine::on(LinkEvent event, link::Time now) {
  Actions out;
  if (phase_ == Phase::Finished) return out;
  std::visit(
      [&](auto&& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, ev::Start>) {
          if (phase_ == Phase::Idle) attempt(out, now);
        } else if constexpr (std::is_same_v<E, ev::Stop>) {
          stop(out);
        } else if constexpr (std::is_same_v<E, ev::Opened>) {
          if (phase_ == Phase::Connecting && e.connection == connection_) {
            opened(out, now);
          } else {
            out.push_back(act::CloseConnection{e.connection});  // an attempt given up meanwhile
          }
        } else if constexpr (std::is_same_v<E, ev::OpenFailed>) {
          if (phase_ == Phase::Connecting && e.connection == connection_) connect_failed(out, e.error);
        } else if constexpr (std::is_same_v<E, ev::FrameIn>) {
          if (phase_ == Phase::Serving && e.connection == connection_) frame_in(out, std::move(e.frame), now);
        } else if constexpr (std::is_same_v<E, ev::Outbound>) {
          if (phase_ == Phase::Serving) send_item(out, std::move(e.item), now);
          else out.push_back(act::Requeue{{std::move(e.item)}});
        } else if constexpr (std::is_same_v<E, ev::Written>) {
          if (phase_ == Phase::Serving && e.connection == connection_) written(out, std::move(e), now);
        } else if constexpr (std::is_same_v<E, ev::TimerFired>) {
          if (phase_ == Phase::Connecting && now >= connect_deadline_) {
            out.push_back(act::AbandonConnect{connection_});
            connect_failed(out, fmt::format("handshake not finished within {} ms", timings_.handshake_limit.count()));
          } else if (phase_ == Phase::Pausing && now >= pause_end_) {
            attempt(out, now);
          }
        } else if constexpr (std::is_same_v<E, ev::BridgeDone>) {
          if (phase_ != Phase::Ending) return;
          if (stopping_) {
            phase_ = Phase::Finished;
            spdlog::info("🔌 Gateway WebSocket stopped");
            out.push_back(act::Finish{});
            return;
          }
          spdlog::info("🔄 Reconnecting Gateway WebSocket in 5 seconds...");
          phase_ = Phase::Pausing;
          pause_end_ = now + timings_.reconnect_delay;
        }
      },
      std::move(event));
  // Pings and write limits are looked at on every step of a connection, as they fall due.
  if (phase_ == Phase::Serving) serve(out, now);
  arm(out);
  return out;
}

void LinkMachine::attempt(Actions& out, link::Time now) {
  ++connection_;
  phase_ = Phase::Connecting;
  spdlog::info("🔌 Connecting to Gateway WebSocket: {}",
               masked_link_address(gateway_url_, user_id_, device_id_, token_));
  auto address = build_link_address(gateway_url_, user_id_, device_id_, token_);
  if (auto scheme = check_link_scheme(address); !scheme) {
    connect_failed(out, scheme.error());
    return;
  }
  connect_deadline_ = now + timings_.handshake_limit;
  out.push_back(act::Connect{connection_, std::move(address)});
}

void LinkMachine::opened(Actions& out, link::Time now) {
  spdlog::info("🟢 Gateway WebSocket connected");
  out.push_back(act::BridgeConnected{});
  out.push_back(act::Read{connection_});
  phase_ = Phase::Serving;
  connect_deadline_ = link::kNever;
  pings_.start(now);
  unanswered_ = 0;
  next_write_ = 0;
  in_flight_.clear();
  in_flight_bytes_ = 0;
  head_since_ = link::kNever;
}

void LinkMachine::connect_failed(Actions& out, const std::string& error) {
  spdlog::error("❌ Gateway WebSocket connection error: {}", redacted(error));
  connect_deadline_ = link::kNever;
  phase_ = Phase::Ending;
  out.push_back(act::MarkDisconnected{"main gateway websocket connect failed"});
}

void LinkMachine::serve(Actions& out, link::Time now) {
  if (!in_flight_.empty() && now >= head_since_ + timings_.write_limit) {
    spdlog::warn("⚠️ Gateway WebSocket write not finished within {} ms, dropping the connection",
                 timings_.write_limit.count());
    lost(out);
    return;
  }
  if (now < pings_.next()) return;
  if (unanswered_ >= timings_.missed_pongs_limit) {
    spdlog::warn("⚠️ Gateway WebSocket missed {} pongs, dropping the connection", unanswered_);
    lost(out);
    return;
  }
  std::uint64_t id = next_write_++;
  if (in_flight_.empty()) head_since_ = now;
  in_flight_.push_back(InFlight{id, true, {}});
  out.push_back(act::WritePing{connection_, id});
  ++unanswered_;
  (void)pings_.due(now);
}

void LinkMachine::frame_in(Actions& out, link::Frame frame, link::Time) {
  using K = link::Frame::Kind;
  switch (frame.kind) {
    case K::Text: {
      auto parsed = parse_json(frame.data);
      if (!parsed) {
        spdlog::warn("⚠️ Failed to parse gateway websocket message: {}", parsed.error());
        return;
      }
      out.push_back(act::Deliver{std::move(*parsed)});
      return;
    }
    case K::Binary:
      return;
    case K::Pong:
      unanswered_ = 0;
      return;
    case K::Close:
      spdlog::info("🔴 Gateway WebSocket closed by server");
      break;
    case K::Error:
      spdlog::error("❌ Gateway WebSocket read error: {}", redacted(frame.data));
      break;
    case K::Ended:
      spdlog::info("🔴 Gateway WebSocket stream ended");
      break;
  }
  lost(out);
}

void LinkMachine::send_item(Actions& out, OutboundItem item, link::Time now) {
  std::uint64_t id = next_write_++;
  if (in_flight_.empty()) head_since_ = now;
  in_flight_bytes_ += item.text.size();
  out.push_back(act::WriteText{connection_, id, item.text});
  in_flight_.push_back(InFlight{id, false, std::move(item)});
}

void LinkMachine::written(Actions& out, ev::Written done, link::Time now) {
  // Writes finish in the order they were queued.
  if (in_flight_.empty() || in_flight_.front().write != done.write) return;
  InFlight head = std::move(in_flight_.front());
  in_flight_.pop_front();
  in_flight_bytes_ -= head.item.text.size();
  head_since_ = in_flight_.empty() ? link::kNever : now;
  if (!head.ping) out.push_back(act::Release{head.item.cost});
  if (done.outcome) return;
  if (head.ping)
    spdlog::warn("⚠️ Failed to send gateway websocket ping");
  else
    spdlog::error("❌ Failed to send gateway websocket message: {}", redacted(done.outcome.error()));
  // The connection writes nothing after a failed frame: what followed it goes out on the next one.
  lost(out);
}

void LinkMachine::lost(Actions& out) {
  std::deque<OutboundItem> unsent;
  for (auto& f : in_flight_)
    if (!f.ping) unsent.push_back(std::move(f.item));
  in_flight_.clear();
  in_flight_bytes_ = 0;
  head_since_ = link::kNever;
  pings_.stop();
  if (!unsent.empty()) out.push_back(act::Requeue{std::move(unsent)});
  out.push_back(act::CloseConnection{connection_});
  phase_ = Phase::Ending;
  out.push_back(act::MarkDisconnected{"main gateway websocket disconnected"});
}

void LinkMachine::stop(Actions& out) {
  switch (phase_) {
    case Phase::Idle:
    case Phase::Pausing:
      phase_ = Phase::Finished;
      spdlog::info("🔌 Gateway WebSocket stopped");
      out.push_back(act::Finish{});
      return;
    case Phase::Connecting:
      stopping_ = true;
      out.push_back(act::AbandonConnect{connection_});
      connect_deadline_ = link::kNever;
      phase_ = Phase::Ending;
      out.push_back(act::MarkDisconnected{"main gateway websocket connect failed"});
      return;
    case Phase::Serving:
      stopping_ = true;
      lost(out);
      return;
    case Phase::Ending:
      stopping_ = true;
      return;
    case Phase::Finished:
      return;
  }
}

link::Time LinkMachine::deadline() const {
  switch (phase_) {
    case Phase::Connecting:
      return connect_deadline_;
    case Phase::Pausing:
      return pause_end_;
    case Phase::Serving:
      return in_flight_.empty() ? pings_.next() : std::min(pings_.next(), head_since_ + timings_.write_limit);
    default:
      return link::kNever;
  }
}

void LinkMachine::arm(Actions& out) {
  link::Time at = phase_ == Phase::Finished ? link::kNever : deadline();
  if (at == armed_) return;
  armed_ = at;
  out.push_back(act::ArmTimer{at});
}

}  // namespace brontal::websocket
