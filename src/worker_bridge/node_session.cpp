#include "worker_bridge/node_session.hpp"

#include <spdlog/spdlog.h>

#include "common/strings.hpp"
#include "worker_bridge/node_frames.hpp"
#include "openclaw/gateway_protocol.hpp"

namespace brontal::worker_bridge {

using namespace std::chrono_literals;
using net::WsMessage;

namespace {

bool is_text(const json& v, std::string_view key, std::string_view want) {
  const json* m = find_member(v, key);
  return m && m->is_string() && m->get_ref<const std::string&>() == want;
}

// A message of a handshake wait: nothing to act on (binary, pong), the parsed text frame, or
// the error that ends the wait.
std::optional<Result<json>> handshake_frame(const WsMessage& m, const char* closed_text) {
  // Both count as failures here, whereas `read_node_link_message` treats the same two kinds as a
  // successful end.
  switch (m.kind) {
    case WsMessage::Kind::Close:
    case WsMessage::Kind::Ended:
      return fail(closed_text);
    case WsMessage::Kind::Error:
      return fail("read failed: " + m.data);
    case WsMessage::Kind::Binary:
    case WsMessage::Kind::Pong:
      return std::nullopt;
    case WsMessage::Kind::Text:
      break;
  }
  auto frame = parse_json(m.data);
  if (!frame) return fail("invalid frame: " + frame.error());
  return frame;
}

}  // namespace

std::optional<Result<std::string>> NodeHandshake::challenge_message(const WsMessage& m) {
  auto frame = handshake_frame(m, "connection closed before connect.challenge");
  if (!frame) return std::nullopt;
  if (!*frame) return fail(frame->error());
  // Other events are skipped and the wait goes on; only a real challenge can fail for lack of a
  // nonce.
  if (!is_text(**frame, "type", "event") || !is_text(**frame, "event", openclaw::gateway::kEventConnectChallenge)) return std::nullopt;
  std::string nonce = trim(string_at(**frame, "/payload/nonce").value_or(""));
  if (nonce.empty()) return fail("OpenClaw connect.challenge missing nonce");
  return nonce;
}

std::optional<Result<void>> NodeHandshake::response_message(const WsMessage& m, const std::string& request_id) {
  auto frame = handshake_frame(m, "connection closed before connect response");
  if (!frame) return std::nullopt;
  if (!*frame) return fail(frame->error());
  // An answer bearing another id is skipped, not taken as a refusal.
  if (!is_text(**frame, "type", "res") || !is_text(**frame, "id", request_id)) return std::nullopt;
  // Only the boolean true accepts; a missing "ok", 1 or "true" ends the attempt with the gateway's
  // message or "connect failed".
  const json* ok = find_member(**frame, "ok");
  if (ok && ok->is_boolean() && ok->get<bool>()) return Result<void>{};
  return fail(string_at(**frame, "/error/message").value_or("connect failed"));
}

NodeLinkStep read_node_link_message(WsMessage m) {
  switch (m.kind) {
    case WsMessage::Kind::Close:
    case WsMessage::Kind::Ended:
      return ConnectionEnd{Result<void>{}};
    case WsMessage::Kind::Error:
      return ConnectionEnd{fail("read loop failed: " + m.data)};
    case WsMessage::Kind::Binary:
    case WsMessage::Kind::Pong:
      return KeepReading{};
    case WsMessage::Kind::Text:
      break;
  }
  auto frame = parse_json(m.data);
  if (!frame) return ConnectionEnd{fail("invalid frame: " + frame.error())};
  if (!is_text(*frame, "type", "event") || !is_text(*frame, "event", openclaw::gateway::kEventNodeInvokeRequest)) return KeepReading{};
  // Keeps the promise that `InvokeRequest::payload` is an object; a request without one is dropped
  // and the connection stays up.
  auto it = frame->find("payload");
  if (it == frame->end() || !it->is_object()) return KeepReading{};
  return InvokeRequest{std::move(*it)};
}

namespace oc = openclaw_ws;

std::optional<std::expected<std::string, oc::HandshakeEnd>> NodeRole::challenge_frame(const link::Frame& frame) {
  auto step = handshake_.challenge_message(frame);
  if (!step) return std::nullopt;
  if (!*step) return std::unexpected(oc::HandshakeEnd{.error = step->error()});
  return std::move(**step);
}

std::expected<std::string, oc::HandshakeEnd> NodeRole::challenge_missed() {
  return std::unexpected(oc::HandshakeEnd{.error = NodeHandshake::challenge_timeout()});
}

oc::HandshakeEnd NodeRole::build_failed(const std::string& error) { return {.error = error}; }

oc::HandshakeEnd NodeRole::send_failed(const std::string& error) {
  return {.error = "failed to send connect frame: " + error};
}

std::optional<oc::HandshakeEnd> NodeRole::answer_frame(const link::Frame& frame, const std::string& request_id) {
  auto step = handshake_.response_message(frame, request_id);
  if (!step) return std::nullopt;
  if (!*step) return oc::HandshakeEnd{.error = step->error()};
  return oc::HandshakeEnd{.completed = true};
}

oc::HandshakeEnd NodeRole::answer_missed() { return {.error = NodeHandshake::response_timeout()}; }

openclaw_ws::Backoff::Steps node_backoff_steps() { return {1s, 2s, 4s, 8s, 16s, 30s}; }

NodeSessionState::HelloEffect NodeSessionState::hello(json worker, std::uint64_t now_ms) {
  HelloEffect effect;
  if (retired_) return effect;
  // Sorted keys: a description that differs only in key order is the same description.
  std::string text = to_compact_text(worker);
  last_hello_ms_ = now_ms;
  suspended_ = false;
  bool changed = !worker_json_ || *worker_json_ != text;
  worker_ = std::move(worker);
  worker_json_ = std::move(text);
  if (changed && connected_) {
    effect.close_link = true;
    closed_by_us_ = true;
  }
  if (!loop_started_) {
    loop_started_ = true;
    effect.start_loop = true;
  }
  return effect;
}

NodeSessionState::SuspendEffect NodeSessionState::suspend(bool for_good) {
  SuspendEffect effect;
  if (for_good) retired_ = true;
  effect.log = !suspended_;
  last_hello_ms_ = 0;
  suspended_ = true;
  connected_ = false;
  if (socket_open_) {
    effect.close_link = true;
    closed_by_us_ = true;
  }
  return effect;
}

bool NodeSessionState::is_stale(std::uint64_t now_ms) const {
  if (last_hello_ms_ == 0) return true;
  std::uint64_t age = now_ms > last_hello_ms_ ? now_ms - last_hello_ms_ : 0;
  return age > static_cast<std::uint64_t>(kWorkerStaleLimit.count());
}

std::optional<json> NodeSessionState::target() const {
  if (suspended_) return std::nullopt;
  return worker_;
}

bool NodeSessionState::socket_opened() {
  socket_open_ = true;
  closed_by_us_ = false;
  // A suspension during the connect found no open socket to close, so it takes effect here.
  if (!suspended_) return true;
  closed_by_us_ = true;
  return false;
}

bool NodeSessionState::handshake_completed() {
  if (suspended_) {
    closed_by_us_ = true;
    return false;
  }
  connected_ = true;
  // Reported only after acceptance, not when the socket opens, so refused handshakes do not count
  // as a success.
  backoff_.opened();
  return true;
}

NodeSessionState::EndEffect NodeSessionState::attempt_ended(bool failed) {
  EndEffect effect;
  // Has to be worked out before `closed_by_us_` is cleared below.
  effect.log = failed && !closed_by_us_;
  connected_ = false;
  socket_open_ = false;
  closed_by_us_ = false;
  if (suspended_ || !worker_) return effect;
  // Read before `failed()` moves on, so the first end waits 1 s and the next 2 s. A clean close
  // waits as well, since `failed` only affects logging.
  effect.delay = backoff_.wait();
  backoff_.failed();
  return effect;
}

// ---------------------------------------------------------------------------------------------
// The connection loop

namespace act = node_action;
namespace ev = node_event;
using Step = oc::HandshakeMachine::Step;

std::vector<NodeAction> NodeLinkMachine::on(NodeEvent event, link::Time now) {
  Actions out;
  std::visit(
      [&](auto&& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, ev::Start>) {
          if (phase_ == Phase::Starting) top(out, now);
        } else if constexpr (std::is_same_v<E, ev::Woken>) {
          if (phase_ == Phase::Idle) top(out, now);
        } else if constexpr (std::is_same_v<E, ev::Opened>) {
          if (phase_ != Phase::Connecting) return;
          // Suspended while the socket was being opened: the attempt ends here, quietly.
          if (!state_.socket_opened()) return ended(out, Result<void>{}, now);
          phase_ = Phase::Handshaking;
          role_ = std::make_unique<NodeRole>(timings_.challenge_wait, timings_.response_wait);
          handshake_ = std::make_unique<oc::HandshakeMachine>(*role_);
          handshake_step(out, handshake_->start(now), now);
        } else if constexpr (std::is_same_v<E, ev::OpenFailed>) {
          if (phase_ == Phase::Connecting) ended(out, fail("connect failed: " + e.error), now);
        } else if constexpr (std::is_same_v<E, ev::FrameIn>) {
          if (phase_ == Phase::Handshaking) return handshake_step(out, handshake_->frame(e.frame, now), now);
          if (phase_ != Phase::Connected) return;
          NodeLinkStep step = read_node_link_message(std::move(e.frame));
          if (auto* invoke = std::get_if<InvokeRequest>(&step)) {
            out.push_back(act::Forward{std::move(invoke->payload)});
            return;
          }
          if (auto* end = std::get_if<ConnectionEnd>(&step)) return ended(out, end->outcome, now);
          serve(out, now);
        } else if constexpr (std::is_same_v<E, ev::TimerFired>) {
          if (phase_ == Phase::Handshaking) return handshake_step(out, handshake_->timer(now), now);
          if (phase_ == Phase::Connected) return serve(out, now);
          if (phase_ == Phase::BackingOff) top(out, now);
        } else if constexpr (std::is_same_v<E, ev::Built>) {
          if (phase_ == Phase::Handshaking) handshake_step(out, handshake_->built(std::move(e.frame), now), now);
        } else if constexpr (std::is_same_v<E, ev::Written>) {
          if (phase_ == Phase::Handshaking) handshake_step(out, handshake_->written(e.outcome, now), now);
        } else if constexpr (std::is_same_v<E, ev::Forwarded>) {
          if (phase_ == Phase::Connected) serve(out, now);
        }
      },
      std::move(event));
  return out;
}

// The head of the loop: connect with the description, or wait for a hello while there is none
// to connect with (suspended, or none yet).
void NodeLinkMachine::top(Actions& out, link::Time) {
  role_.reset();
  handshake_.reset();
  if (state_.retired()) {
    phase_ = Phase::Finished;
    return;
  }
  auto target = state_.target();
  if (!target) {
    phase_ = Phase::Idle;
    out.push_back(act::WaitForHello{});
    return;
  }
  worker_ = std::move(*target);
  phase_ = Phase::Connecting;
  out.push_back(act::Connect{});
}

void NodeLinkMachine::handshake_step(Actions& out, Step step, link::Time now) {
  switch (step.next) {
    case oc::HandshakeMachine::Next::Read:
      out.push_back(act::Read{step.until});
      return;
    case oc::HandshakeMachine::Next::Wait:
      out.push_back(act::Sleep{step.until});
      return;
    case oc::HandshakeMachine::Next::Build:
      out.push_back(act::Build{worker_, std::move(step.text)});
      return;
    case oc::HandshakeMachine::Next::Send:
      out.push_back(act::WriteConnect{std::move(step.text)});
      return;
    case oc::HandshakeMachine::Next::Done:
      break;
  }
  const oc::HandshakeEnd& end = handshake_->end();
  if (!end.completed) return ended(out, fail(end.error), now);
  // Suspended during the handshake: the node must not stay announced beside a later connection.
  if (!state_.handshake_completed()) return ended(out, Result<void>{}, now);
  spdlog::info("[worker-bridge] connected worker {} to local OpenClaw as {}", device_id_,
               escape_control_chars(worker_display_name(worker_)));
  phase_ = Phase::Connected;
  pings_.start(now);
  serve(out, now);
}

void NodeLinkMachine::serve(Actions& out, link::Time now) {
  if (pings_.due(now)) out.push_back(act::SendPing{});
  out.push_back(act::Read{pings_.next()});
}

void NodeLinkMachine::ended(Actions& out, const Result<void>& outcome, link::Time now) {
  auto effect = state_.attempt_ended(!outcome);
  out.push_back(act::CloseLink{});
  if (effect.log)
    spdlog::warn("[worker-bridge] local OpenClaw node session for worker {} ended: {}", device_id_,
                 escape_control_chars(outcome.error()));
  if (effect.delay > std::chrono::milliseconds(0)) {
    phase_ = Phase::BackingOff;
    out.push_back(act::Sleep{now + effect.delay});
    return;
  }
  top(out, now);
}

}  // namespace brontal::worker_bridge
