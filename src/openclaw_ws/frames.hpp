#pragma once
// The JSON frames of the gateway link and the link state the interface sees.
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "common/json.hpp"
#include "common/result.hpp"

namespace brontal::openclaw_ws {

struct GatewayRequest {
  std::string type = "req";
  std::string id;
  std::string method;
  json params;

  // Keys in the order type, id, method, params.
  ordered_json to_json() const;
  std::string to_text() const;
};

struct GatewayError {
  std::string code;
  std::string message;
};

struct GatewayResponse {
  std::string type;
  std::string id;
  bool ok = false;
  std::optional<json> payload;
  std::optional<GatewayError> error;

  static Result<GatewayResponse> read(const json& value);
};

struct GatewayEvent {
  std::string type;
  std::string event;
  std::optional<json> payload;

  static Result<GatewayEvent> read(const json& value);
  // As above, taking the payload out of the frame instead of copying it.
  static Result<GatewayEvent> read(json&& value);
  // {type, event, payload} in that order; an absent payload is null.
  ordered_json to_json() const;
};

// An event frame that is no valid `GatewayEvent`.
struct InvalidEventFrame {};

// A text frame of the live link, parsed once: only "res" and "event" frames are read as
// records; anything else (not JSON, no text `type`, another type, an invalid response) is
// nothing to act on.
using LinkFrame = std::variant<std::monostate, GatewayResponse, GatewayEvent, InvalidEventFrame>;
LinkFrame read_link_frame(std::string_view text);

struct OpenClawStatus {
  bool connected = false;
  std::optional<std::string> error;

  // {connected, error} in that order; an absent error is null.
  ordered_json to_json() const;
  bool operator==(const OpenClawStatus&) const = default;
};

}  // namespace brontal::openclaw_ws
