#pragma once
// The JSON frames of the gateway link and the link state the interface sees.
#include <optional>
#include <string>
#include <string_view>

#include "common/json.hpp"
#include "common/record.hpp"
#include "common/result.hpp"

namespace brontal::openclaw_ws {

struct GatewayRequest {
  std::string type = "req";
  std::string id;
  std::string method;
  json params;
  static constexpr auto fields =
      record::table("GatewayRequest", record::field("type", &GatewayRequest::type),
                    record::field("id", &GatewayRequest::id), record::field("method", &GatewayRequest::method),
                    record::field("params", &GatewayRequest::params));

  // Keys in the order type, id, method, params.
  ordered_json to_json() const;
  std::string to_text() const;
};

struct GatewayError {
  std::string code;
  std::string message;
  static constexpr auto fields = record::table("GatewayError", record::field("code", &GatewayError::code),
                                               record::field("message", &GatewayError::message));
};

// Optional members: missing or null reads as absent.
struct GatewayResponse {
  std::string type;
  std::string id;
  bool ok = false;
  std::optional<json> payload;
  std::optional<GatewayError> error;
  static constexpr auto fields =
      record::table("GatewayResponse", record::field("type", &GatewayResponse::type),
                    record::field("id", &GatewayResponse::id), record::field("ok", &GatewayResponse::ok),
                    record::field("payload", &GatewayResponse::payload),
                    record::field("error", &GatewayResponse::error));

  static Result<GatewayResponse> read(const json& value);
};

struct GatewayEvent {
  std::string type;
  std::string event;
  std::optional<json> payload;
  static constexpr auto fields =
      record::table("GatewayEvent", record::field("type", &GatewayEvent::type),
                    record::field("event", &GatewayEvent::event), record::field("payload", &GatewayEvent::payload));

  static Result<GatewayEvent> read(const json& value);
  // As above, taking the payload out of the frame instead of copying it.
  static Result<GatewayEvent> read(json&& value);
  // {type, event, payload} in that order; an absent payload is null.
  ordered_json to_json() const;
};

struct OpenClawStatus {
  bool connected = false;
  std::optional<std::string> error;
  static constexpr auto fields = record::table("OpenClawStatus", record::field("connected", &OpenClawStatus::connected),
                                               record::field("error", &OpenClawStatus::error));

  // {connected, error} in that order; an absent error is null.
  ordered_json to_json() const;
  bool operator==(const OpenClawStatus&) const = default;
};

}  // namespace brontal::openclaw_ws
