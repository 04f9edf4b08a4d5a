#include "openclaw_ws/handshake.hpp"

#include <spdlog/spdlog.h>

#include "common/mask.hpp"
#include "common/strings.hpp"
#include "common/uuid.hpp"
#include "openclaw/gateway_protocol.hpp"

namespace brontal::openclaw_ws {

namespace di = device_identity;
namespace gw = openclaw::gateway;

namespace {

// One list serves both the request's "scopes" and the signed payload, so the two can't drift
// apart.
const std::vector<std::string> kScopes(std::begin(gw::kClientScopes), std::end(gw::kClientScopes));

// Peer texts in log lines: no forged line breaks or terminal controls.
std::string peer(std::string_view text) { return escape_control_chars(text); }

// Masked first, then cut: one huge reply must not flood the log.
std::string masked_pretty(const json& frame) { return cut_to_length(to_pretty_text(mask_json_secrets(frame)), kLogTextLimit); }

}  // namespace

// The nonce is stored only after type, event and nonce have all been checked, so a dropped frame
// leaves the state as it was. A missing field reads as an empty optional, which equals no text and
// so fails the comparison.
bool Handshake::challenge_frame(std::string_view text) {
  auto frame = parse_json(text);
  if (!frame || !frame->is_object()) return false;
  if (string_at(*frame, "/type") != "event" || string_at(*frame, "/event") != gw::kEventConnectChallenge) return false;
  auto nonce = string_at(*frame, "/payload/nonce");
  if (!nonce) return false;
  nonce_ = std::move(*nonce);
  spdlog::debug("🔑 Received connect challenge nonce: {}", peer(nonce_));
  return true;
}

// With the nonce cleared, `connect_request` leaves out the device block and `send_failure_counts`
// says false.
void Handshake::challenge_missed() {
  nonce_.clear();
  spdlog::warn("⚠️ No connect.challenge received, continuing without nonce");
}

GatewayRequest Handshake::connect_request(const di::DeviceIdentity* identity, std::uint64_t signed_at_ms) {
  json params = {
      {"minProtocol", gw::kMinProtocol},
      {"maxProtocol", gw::kMaxProtocol},
      {"client",
       {{"id", gw::kClientId}, {"version", gw::kClientVersion}, {"platform", gw::kClientPlatform}, {"mode", gw::kClientMode}}},
      {"scopes", kScopes},
      {"auth", {{"token", token_}}},
      {"caps", gw::kClientCaps},
  };
  // An empty nonce counts as none here: a challenge with nonce "" ends the wait, yet the request
  // goes without a device block.
  if (!nonce_.empty() && identity) {
    std::string payload = di::build_device_auth_payload(identity->device_id, gw::kClientId, gw::kClientMode, gw::kClientRole, kScopes,
                                                        signed_at_ms, token_, nonce_);
    // Built a second time with the token masked, for the log only; the signature below covers the
    // payload with the real token.
    std::string shown = di::build_device_auth_payload(identity->device_id, gw::kClientId, gw::kClientMode, gw::kClientRole, kScopes,
                                                      signed_at_ms, mask_secret(token_), nonce_);
    spdlog::debug("📝 Device auth payload: {}", peer(shown));
    std::string signature = di::sign_device_payload(*identity, payload);
    spdlog::debug("🔐 Device auth:");
    spdlog::debug("   deviceId: {}", identity->device_id);
    spdlog::debug("   publicKey: {}", identity->public_key);
    spdlog::debug("   signature: {}", signature);
    spdlog::debug("   signedAt: {}", signed_at_ms);
    spdlog::debug("   nonce: {}", peer(nonce_));
    // These must be the same id, time and nonce that went into the signed payload, or the
    // signature would not match the block it travels with.
    params["device"] = {{"id", identity->device_id},
                        {"publicKey", identity->public_key},
                        {"signature", signature},
                        {"signedAt", signed_at_ms},
                        {"nonce", nonce_}};
  }
  GatewayRequest req;
  // Each call replaces the stored id, so a reply to an earlier request no longer matches.
  req.id = connect_id_ = uuid_v4();
  req.method = gw::kMethodConnect;
  req.params = std::move(params);
  spdlog::debug("🔑 Sending connect with device auth");
  return req;
}

std::optional<HelloVerdict> Handshake::hello_frame(std::string_view text) {
  auto frame = parse_json(text);
  // Without the test for an empty `connect_id_`, a frame with id "" would pass as the reply before
  // any request was built.
  if (!frame || !frame->is_object() || connect_id_.empty() || string_at(*frame, "/id") != connect_id_)
    return std::nullopt;
  // Only a boolean true completes the handshake; a missing "ok", a 1 or the text "true" falls
  // through to the refusal below.
  const json* ok = find_member(*frame, "ok");
  if (ok && ok->is_boolean() && ok->get<bool>()) {
    spdlog::info("✅ Gateway handshake completed");
    spdlog::debug("📋 Hello response: {}", masked_pretty(*frame));
    return HelloVerdict{true, std::nullopt};
  }
  std::string message = string_at(*frame, "/error/message").value_or("unknown error");
  spdlog::info("❌ Gateway rejected: {}", peer(message));
  spdlog::info("Full response: {}", masked_pretty(*frame));
  HelloVerdict verdict;
  // The request id is taken for this one error code only, and stays empty if the reply doesn't
  // name it; other refusals leave nothing to pair.
  if (string_at(*frame, "/error/code") == gw::kErrorNotPaired)
    verdict.pairing_request_id = string_at(*frame, "/error/details/requestId");
  return verdict;
}

// Gives the same verdict as a refusal that names no pairing request: not completed, no id.
HelloVerdict Handshake::hello_missed() {
  spdlog::info("❌ Handshake timeout");
  return HelloVerdict{};
}

std::optional<std::expected<std::string, HandshakeEnd>> OperatorRole::challenge_frame(const link::Frame& frame) {
  if (frame.kind != link::Frame::Kind::Text || !handshake_.challenge_frame(frame.data)) return std::nullopt;
  return handshake_.nonce();
}

std::expected<std::string, HandshakeEnd> OperatorRole::challenge_missed() {
  handshake_.challenge_missed();
  return std::string();
}

HandshakeEnd OperatorRole::build_failed(const std::string& error) {
  HandshakeEnd end;
  end.error = error;
  return end;
}

HandshakeEnd OperatorRole::send_failed(const std::string&) {
  spdlog::error("❌ Failed to send connect frame");
  HandshakeEnd end;
  end.counts = handshake_.send_failure_counts();
  return end;
}

std::optional<HandshakeEnd> OperatorRole::answer_frame(const link::Frame& frame, const std::string&) {
  if (frame.kind != link::Frame::Kind::Text) return std::nullopt;
  auto verdict = handshake_.hello_frame(frame.data);
  if (!verdict) return std::nullopt;
  HandshakeEnd end;
  end.completed = verdict->completed;
  end.pairing_request_id = std::move(verdict->pairing_request_id);
  return end;
}

HandshakeEnd OperatorRole::answer_missed() {
  handshake_.hello_missed();
  return HandshakeEnd{};
}

ConnectFrame OperatorRole::connect_frame(const di::DeviceIdentity* identity, std::uint64_t signed_at_ms) {
  GatewayRequest req = handshake_.connect_request(identity, signed_at_ms);
  return ConnectFrame{req.id, req.to_text()};
}

}  // namespace brontal::openclaw_ws
