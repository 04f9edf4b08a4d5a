/*
 * The conversions between frames and JSON all go through the record helpers, which work from the
 * `fields` table declared in each struct.
 */
#include "openclaw_ws/frames.hpp"

namespace brontal::openclaw_ws {

ordered_json GatewayRequest::to_json() const { return record::to_json(*this); }

std::string GatewayRequest::to_text() const { return to_json().dump(); }

Result<GatewayResponse> GatewayResponse::read(const json& value) { return record::read<GatewayResponse>(value); }

Result<GatewayEvent> GatewayEvent::read(const json& value) { return record::read<GatewayEvent>(value); }

// The frame is handed on as an rvalue, so the caller must not rely on its contents afterwards.
Result<GatewayEvent> GatewayEvent::read(json&& value) { return record::read<GatewayEvent>(std::move(value)); }

ordered_json GatewayEvent::to_json() const { return record::to_json(*this); }

ordered_json OpenClawStatus::to_json() const { return record::to_json(*this); }

}  // namespace brontal::openclaw_ws
