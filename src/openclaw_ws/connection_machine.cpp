#include "openclaw_ws/connection_machine.hpp"

#include <algorithm>

#include <spdlog/spdlog.h>

namespace brontal::openclaw_ws {

namespace act = conn_action;
namespace ev = conn_event;
using Step = HandshakeMachine::Step;

ConnectionMachine::ConnectionMachine(std::string url, ClientTimings timings, bool check_listener)
    : url_(std::move(url)), timings_(std::move(timings)), check_listener_(check_listener), backoff_(timings_.backoff),
      pings_(timings_.ping_interval) {}

std::vector<ConnAction> ConnectionMachine::on(ConnEvent event, link::Time now) {
  Actions out;
  if (phase_ == Phase::Finished) return out;
  std::visit(
      [&](auto&& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, ev::Start>) {
          if (phase_ == Phase::Idle) top(out, now);
        } else if constexpr (std::is_same_v<E, ev::PauseOver>) {
          if (phase_ != Phase::Pausing) return;
          if (shutdown_) return finish(out);
          connect_now(out, now);
        } else if constexpr (std::is_same_v<E, ev::Opened>) {
          if (phase_ != Phase::Connecting) return;
          token_ = std::move(e.token);
          if (check_listener_) {
            phase_ = Phase::Checking;
            out.push_back(act::CheckListener{});
            return;
          }
          socket_open(out, now);
        } else if constexpr (std::is_same_v<E, ev::OpenFailed>) {
          if (phase_ == Phase::Connecting) connect_failed(out, e.error, now);
        } else if constexpr (std::is_same_v<E, ev::ListenerChecked>) {
          if (phase_ != Phase::Checking) return;
          if (e.refusal) {
            out.push_back(act::CloseLink{});
            return connect_failed(out, *e.refusal, now);
          }
          socket_open(out, now);
        } else if constexpr (std::is_same_v<E, ev::FrameIn>) {
          if (phase_ == Phase::Handshaking) {
            if (e.frame.ends_link() && shutdown_) return handshake_step(out, handshake_->abandoned(), now);
            return handshake_step(out, handshake_->frame(e.frame, now), now);
          }
          if (phase_ != Phase::Serving) return;
          using K = link::Frame::Kind;
          switch (e.frame.kind) {
            case K::Text:
              out.push_back(act::HandleText{std::move(e.frame.data)});
              break;
            case K::Binary:
            case K::Pong:
              break;  // answering pings is the transport's business
            case K::Close:
              spdlog::info("🔴 OpenClaw WebSocket closed");
              return link_ended(out, now);
            case K::Error:
              spdlog::info("❌ WebSocket error: {}", e.frame.data);
              return link_ended(out, now);
            case K::Ended:
              return link_ended(out, now);
          }
          serve(out, now);
        } else if constexpr (std::is_same_v<E, ev::TimerFired>) {
          // The open limit: the attempt under way is given up.
          if (phase_ == Phase::Connecting)
            return connect_failed(out, fmt::format("connection not open within {} ms", timings_.open_limit.count()),
                                  now);
          if (phase_ == Phase::Handshaking) return handshake_step(out, handshake_->timer(now), now);
          if (phase_ == Phase::Serving) serve(out, now);
        } else if constexpr (std::is_same_v<E, ev::Built>) {
          if (phase_ == Phase::Handshaking) handshake_step(out, handshake_->built(std::move(e.frame), now), now);
        } else if constexpr (std::is_same_v<E, ev::Written>) {
          if (phase_ == Phase::Handshaking) handshake_step(out, handshake_->written(e.outcome, now), now);
        }
      },
      std::move(event));
  return out;
}

// The head of the loop: the task ends when told to; otherwise the wait the failures call for.
void ConnectionMachine::top(Actions& out, link::Time now) {
  role_.reset();
  handshake_.reset();
  if (shutdown_) return finish(out);
  if (auto line = backoff_.waiting_line()) {
    spdlog::info("{}", *line);
    phase_ = Phase::Pausing;
    out.push_back(act::Pause{now + backoff_.wait()});
    return;
  }
  connect_now(out, now);
}

void ConnectionMachine::connect_now(Actions& out, link::Time now) {
  spdlog::info("🔌 Connecting to OpenClaw Gateway: {}", url_);
  phase_ = Phase::Connecting;
  open_deadline_ = now + timings_.open_limit;
  out.push_back(act::Connect{url_, open_deadline_});
}

void ConnectionMachine::connect_failed(Actions& out, const std::string& why, link::Time now) {
  spdlog::info("❌ Failed to connect to OpenClaw: {}", why);
  backoff_.failed();
  out.push_back(act::FailChats{"OpenClaw WebSocket connection failed"});
  out.push_back(act::SetStatus{{false, why}});
  top(out, now);
}

void ConnectionMachine::socket_open(Actions& out, link::Time now) {
  spdlog::info("🟢 OpenClaw WebSocket connected");
  backoff_.opened();
  if (shutdown_) {
    out.push_back(act::CloseLink{});
    return top(out, now);
  }
  out.push_back(act::TakeLink{});
  out.push_back(act::Slot{act::Slot::Change::Opened});
  out.push_back(act::SetStatus{{true, std::nullopt}});
  phase_ = Phase::Handshaking;
  role_ = std::make_unique<OperatorRole>(token_, timings_.challenge_wait, timings_.hello_wait);
  handshake_ = std::make_unique<HandshakeMachine>(*role_);
  handshake_step(out, handshake_->start(now), now);
}

void ConnectionMachine::handshake_step(Actions& out, Step step, link::Time now) {
  switch (step.next) {
    case HandshakeMachine::Next::Read:
      out.push_back(act::Read{step.until});
      return;
    case HandshakeMachine::Next::Wait:
      out.push_back(act::Wait{step.until});
      return;
    case HandshakeMachine::Next::Build:
      out.push_back(act::Build{});
      return;
    case HandshakeMachine::Next::Send:
      out.push_back(act::WriteConnect{std::move(step.text)});
      return;
    case HandshakeMachine::Next::Done:
      break;
  }
  const HandshakeEnd& end = handshake_->end();
  if (end.completed) {
    // The writer: what waited for the handshake goes first, then a ping at once and on every tick.
    out.push_back(act::Slot{act::Slot::Change::Completed});
    phase_ = Phase::Serving;
    pings_.start(now);
    serve(out, now);
    return;
  }
  if (end.pairing_request_id) out.push_back(act::StartPairing{*end.pairing_request_id});
  if (end.stage != HandshakeEnd::Stage::Send && end.counts) spdlog::info("❌ Failed to complete handshake");
  if (end.counts) backoff_.failed();
  out.push_back(act::CloseLink{});
  out.push_back(act::Slot{act::Slot::Change::Failed});  // what was queued goes with the attempt
  top(out, now);
}

void ConnectionMachine::serve(Actions& out, link::Time now) {
  if (pings_.due(now)) out.push_back(act::SendPing{});
  out.push_back(act::Read{pings_.next()});
}

// Close handling: the link is gone; waiting chats fail, requests run into their own limits.
void ConnectionMachine::link_ended(Actions& out, link::Time now) {
  out.push_back(act::CloseLink{});
  if (!shutdown_) out.push_back(act::SetStatus{{false, std::string("Connection closed")}});
  out.push_back(act::FailChats{"OpenClaw WebSocket connection closed"});
  out.push_back(act::Slot{act::Slot::Change::Emptied});
  backoff_.failed();
  top(out, now);
}

void ConnectionMachine::finish(Actions& out) {
  spdlog::info("🛑 OpenClaw WebSocket shutdown requested");
  phase_ = Phase::Finished;
  out.push_back(act::Finish{});
}

}  // namespace brontal::openclaw_ws
