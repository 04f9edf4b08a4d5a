/*
 * Interprets gateway messages and keeps the flags that decide whether a worker's connection may
 * live. An attempt passes through `socket_opened`, `challenge_message` until it yields a nonce,
 * `response_message` until the request is accepted, `handshake_completed`, then
 * `read_node_link_message` until a `ConnectionEnd`. `attempt_ended` resets the flags and gives the
 * next delay. Hellos and suspensions may fall between these steps, so the flags are checked again
 * at each stage. The methods only return effects; closing, logging and waiting are left to the
 * caller.
 */
#include "worker_bridge/node_session.hpp"

#include "common/strings.hpp"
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

openclaw_ws::Backoff::Steps node_backoff_steps() { return {1s, 2s, 4s, 8s, 16s, 30s}; }

NodeSessionState::HelloEffect NodeSessionState::hello(json worker, std::uint64_t now_ms) {
  // Sorted keys: a description that differs only in key order is the same description.
  std::string text = to_compact_text(worker);
  HelloEffect effect;
  last_hello_ms_ = now_ms;
  suspended_ = false;
  // The stored text survives a suspension, so the same worker coming back does not count as
  // changed.
  bool changed = !worker_json_ || *worker_json_ != text;
  worker_ = std::move(worker);
  worker_json_ = std::move(text);
  if (changed && connected_) {
    effect.close_link = true;
    closed_by_us_ = true;
  }
  // Never reset, so a hello after a suspension does not start a second loop.
  if (!loop_started_) {
    loop_started_ = true;
    effect.start_loop = true;
  }
  return effect;
}

NodeSessionState::SuspendEffect NodeSessionState::suspend() {
  SuspendEffect effect;
  // Must be read before the flag is set below. A session starts out suspended, so suspending it
  // before its first hello logs nothing.
  effect.log = !suspended_;
  last_hello_ms_ = 0;
  suspended_ = true;
  connected_ = false;
  // Tests the socket rather than `connected_`, which is still false during a handshake that must
  // be closed too.
  if (socket_open_) {
    effect.close_link = true;
    closed_by_us_ = true;
  }
  return effect;
}

bool NodeSessionState::is_stale(std::uint64_t now_ms) const {
  if (last_hello_ms_ == 0) return true;
  // A clock that stepped back would wrap the unsigned subtraction to a huge age; it counts as 0
  // instead.
  std::uint64_t age = now_ms > last_hello_ms_ ? now_ms - last_hello_ms_ : 0;
  return age > kStaleAfterMs;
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

}  // namespace brontal::worker_bridge
