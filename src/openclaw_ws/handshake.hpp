#pragma once
// One attempt's handshake with the gateway: the challenge wait, the signed "connect" request
// and the verdict of the gateway's reply. Frames go in, decisions come out; the connection
// task owns the socket and the timers.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "device_identity/device_identity.hpp"
#include "openclaw_ws/frames.hpp"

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

}  // namespace brontal::openclaw_ws
