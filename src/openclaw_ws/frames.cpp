#include "openclaw_ws/frames.hpp"

namespace brontal::openclaw_ws {

ordered_json GatewayRequest::to_json() const { return record::to_json(*this); }

std::string GatewayRequest::to_text() const { return to_json().dump(); }

Result<GatewayResponse> GatewayResponse::read(const json& value) { return record::read<GatewayResponse>(value); }

Result<GatewayEvent> GatewayEvent::read(const json& value) { return record::read<GatewayEvent>(value); }

Result<GatewayEvent> GatewayEvent::read(json&& value) { return record::read<GatewayEvent>(std::move(value)); }

ordered_json GatewayEvent::to_json() const { return record::to_json(*this); }

LinkFrame read_link_frame(std::string_view text) {
  auto parsed = parse_json(text);
  if (!parsed || !parsed->is_object()) return std::monostate{};
  json& frame = *parsed;
  const json* type = find_member(frame, "type");
  if (!type || !type->is_string()) return std::monostate{};
  if (*type == "res") {
    auto res = GatewayResponse::read(frame);
    if (!res) return std::monostate{};
    return std::move(*res);
  }
  if (*type == "event") {
    auto ev = GatewayEvent::read(std::move(frame));
    if (!ev) return InvalidEventFrame{};
    return std::move(*ev);
  }
  return std::monostate{};
}

ordered_json OpenClawStatus::to_json() const { return record::to_json(*this); }

}  // namespace brontal::openclaw_ws
