#include "openclaw_ws/frames.hpp"

namespace brontal::openclaw_ws {
namespace {

// Optional members: missing or null reads as absent.
const json* present(const RecordReader& r, std::string_view field) {
  const json* v = r.get(field);
  return (v && !v->is_null()) ? v : nullptr;
}

Result<GatewayError> read_error(const json& value) {
  auto r = RecordReader::open(value, "GatewayError", {"code", "message"});
  if (!r) return fail(r.error());
  auto code = r->req_string("code");
  if (!code) return fail(code.error());
  auto message = r->req_string("message");
  if (!message) return fail(message.error());
  return GatewayError{std::move(*code), std::move(*message)};
}

}  // namespace

ordered_json GatewayRequest::to_json() const {
  ordered_json j = ordered_json::object();
  j["type"] = type;
  j["id"] = id;
  j["method"] = method;
  j["params"] = ordered_json(params);
  return j;
}

std::string GatewayRequest::to_text() const { return to_json().dump(); }

Result<GatewayResponse> GatewayResponse::read(const json& value) {
  auto r = RecordReader::open(value, "GatewayResponse", {"type", "id", "ok", "payload", "error"});
  if (!r) return fail(r.error());
  GatewayResponse out;
  auto type = r->req_string("type");
  if (!type) return fail(type.error());
  out.type = std::move(*type);
  auto id = r->req_string("id");
  if (!id) return fail(id.error());
  out.id = std::move(*id);
  auto ok = r->req_bool("ok");
  if (!ok) return fail(ok.error());
  out.ok = *ok;
  if (const json* p = present(*r, "payload")) out.payload = *p;
  if (const json* e = present(*r, "error")) {
    auto err = read_error(*e);
    if (!err) return fail(err.error());
    out.error = std::move(*err);
  }
  return out;
}

Result<GatewayEvent> GatewayEvent::read(const json& value) {
  auto r = RecordReader::open(value, "GatewayEvent", {"type", "event", "payload"});
  if (!r) return fail(r.error());
  GatewayEvent out;
  auto type = r->req_string("type");
  if (!type) return fail(type.error());
  out.type = std::move(*type);
  auto event = r->req_string("event");
  if (!event) return fail(event.error());
  out.event = std::move(*event);
  if (const json* p = present(*r, "payload")) out.payload = *p;
  return out;
}

Result<GatewayEvent> GatewayEvent::read(json&& value) {
  if (!value.is_object()) return read(static_cast<const json&>(value));
  GatewayEvent out;
  auto type = value.find("type");
  if (type == value.end()) return fail(missing_field("type"));
  if (!type->is_string()) return fail(invalid_type(*type, "a string"));
  auto event = value.find("event");
  if (event == value.end()) return fail(missing_field("event"));
  if (!event->is_string()) return fail(invalid_type(*event, "a string"));
  out.type = std::move(type->get_ref<std::string&>());
  out.event = std::move(event->get_ref<std::string&>());
  if (auto p = value.find("payload"); p != value.end() && !p->is_null()) out.payload = std::move(*p);
  return out;
}

ordered_json GatewayEvent::to_json() const {
  ordered_json j = ordered_json::object();
  j["type"] = type;
  j["event"] = event;
  j["payload"] = payload ? ordered_json(*payload) : ordered_json(nullptr);
  return j;
}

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

ordered_json OpenClawStatus::to_json() const {
  ordered_json j = ordered_json::object();
  j["connected"] = connected;
  j["error"] = error ? ordered_json(*error) : ordered_json(nullptr);
  return j;
}

}  // namespace brontal::openclaw_ws
