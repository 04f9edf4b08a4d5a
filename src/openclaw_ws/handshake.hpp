#pragma once
// One attempt's handshake with the gateway: the challenge wait, the signed "connect" request
// and the verdict of the gateway's reply. Frames go in, decisions come out; the connection
// task owns the socket and the timers.
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "device_identity/device_identity.hpp"
#include "openclaw_ws/frames.hpp"
#include "openclaw_ws/handshake_machine.hpp"

namespace brontal::openclaw_ws {

struct HelloVerdict {
  bool completed = false;
  // Set when the gateway refused an unpaired device and named its pairing request.
  std::optional<std::string> pairing_request_id;
};

class Handshake {
 public:
  explicit Handshake(std::string token) : token_(std::move(token)) {}

  // A text frame during the challenge wait; true when it ends the wait (a challenge whose
  // nonce is a text, also an empty one). Anything else is dropped.
  bool challenge_frame(std::string_view text);
  // The challenge wait ran out: the request goes without a nonce.
  void challenge_missed();
  const std::string& nonce() const { return nonce_; }

  // The "connect" request, with a new id that the hello wait then looks for. It carries the
  // device block only when a nonce came and an identity is there.
  GatewayRequest connect_request(const device_identity::DeviceIdentity* identity, std::uint64_t signed_at_ms);

  // Whether a failed send of "connect" counts as a failed attempt: only once the peer sent a
  // nonce, so a peer that closes right after its challenge gets no tight reconnect loop.
  bool send_failure_counts() const { return !nonce_.empty(); }

  // A text frame during the hello wait: the verdict once it is the reply to our "connect".
  std::optional<HelloVerdict> hello_frame(std::string_view text);
  // The hello wait ran out.
  HelloVerdict hello_missed();

 private:
  std::string token_;
  std::string nonce_;
  std::string connect_id_;
};

// The operator's side of the shared handshake: a missing challenge only means no device block, a
// link that ends leaves the time limits to run out, and the verdict may name a pairing request.
class OperatorRole final : public HandshakeRole {
 public:
  OperatorRole(std::string token, std::chrono::milliseconds challenge_wait, std::chrono::milliseconds hello_wait)
      : handshake_(std::move(token)), challenge_wait_(challenge_wait), hello_wait_(hello_wait) {}

  std::chrono::milliseconds challenge_wait() const override { return challenge_wait_; }
  std::chrono::milliseconds answer_wait() const override { return hello_wait_; }
  std::optional<std::expected<std::string, HandshakeEnd>> challenge_frame(const link::Frame& frame) override;
  std::expected<std::string, HandshakeEnd> challenge_missed() override;
  HandshakeEnd build_failed(const std::string& error) override;
  HandshakeEnd send_failed(const std::string& error) override;
  std::optional<HandshakeEnd> answer_frame(const link::Frame& frame, const std::string& request_id) override;
  HandshakeEnd answer_missed() override;

  // The "connect" frame for the nonce the challenge gave; with the device block only when there
  // is a nonce and an identity.
  ConnectFrame connect_frame(const device_identity::DeviceIdentity* identity, std::uint64_t signed_at_ms);

 private:
  Handshake handshake_;
  std::chrono::milliseconds challenge_wait_;
  std::chrono::milliseconds hello_wait_;
};

}  // namespace brontal::openclaw_ws
