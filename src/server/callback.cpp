#include "server/callback.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "common/strings.hpp"

namespace brontal::server {

namespace {

// The false clears the syntax flag, which makes this a 422. The path is put in front only when
// there is one, as in "messages[1].to: ...".
DecodeError data_error(std::string_view path, std::string message) {
  return {false, path.empty() ? std::move(message) : fmt::format("{}: {}", path, message)};
}

// Object forms are read field by field, so a refusal can name the field it is about; a missing
// field is the enclosing record's fault, a wrong value the field's own.
template <class T>
std::expected<T, DecodeError> read_object(const json& v, const std::string& path) {
  auto r = record::read_named<T>(v);
  if (r) return std::move(*r);
  if (r.error().missing) return std::unexpected(data_error(path, missing_field(r.error().key)));
  // When "to" is absent from the first message, the error is placed at "messages[0]"; when it has
  // a wrong type, at "messages[0].to".
  auto at = path.empty() ? std::string(r.error().key) : path + "." + std::string(r.error().key);
  return std::unexpected(data_error(at, std::move(r.error().message)));
}

// An array form longer than its record is what a sequence reader reports as trailing input.
template <class T>
std::expected<T, DecodeError> read_array(const json& v, std::size_t fields, const std::string& path) {
  // Too long and too short differ in status: for a record of 6 fields, 7 elements are a syntax
  // error (400) and 5 a data error (422).
  if (v.size() > fields) return std::unexpected(DecodeError{true, "trailing characters in the array at " + (path.empty() ? std::string("the top") : path)});
  // Every field has its place in the array form, optional ones (as null) included.
  if (v.size() < fields)
    return std::unexpected(data_error(
        path, fmt::format("invalid length {}, expected struct {} with {} elements", v.size(), T::fields.name, fields)));
  auto r = record::read<T>(v);
  if (!r) return std::unexpected(data_error(path, std::move(r.error())));
  return std::move(*r);
}

// A message may come as an object or as an array of its values in field order. The 6 is the number
// of fields and has to change with the record.
std::expected<OpenClawMessage, DecodeError> decode_message(const json& v, const std::string& path) {
  if (v.is_object()) return read_object<OpenClawMessage>(v, path);
  if (v.is_array()) return read_array<OpenClawMessage>(v, 6, path);
  return std::unexpected(data_error(path, invalid_type(v, "struct OpenClawMessage")));
}

}  // namespace

json to_json(const OpenClawMessage& m) { return json(record::to_json(m)); }

std::expected<OpenClawCallback, DecodeError> decode_callback(std::string_view body) {
  auto parsed = parse_json(body);
  if (!parsed) return std::unexpected(DecodeError{true, parsed.error()});
  // The second pass looks for repeated keys. It runs after the plain parse so that broken text has
  // already been refused as a syntax error, and what fails here is a data error.
  if (auto strict = parse_json_no_duplicates(body); !strict) return std::unexpected(data_error("", strict.error()));
  const json& v = *parsed;
  // The two fields are read here, so the messages' own refusals carry their place in the list.
  const json* account = nullptr;
  const json* list = nullptr;
  if (v.is_object()) {
    account = find_member(v, "account_id");
    list = find_member(v, "messages");
    if (!account) return std::unexpected(data_error("", missing_field("account_id")));
  } else if (v.is_array()) {
    if (v.size() > 2) return std::unexpected(DecodeError{true, "trailing characters in the array at the top"});
    if (v.size() < 2)
      return std::unexpected(
          data_error("", fmt::format("invalid length {}, expected struct OpenClawCallback with 2 elements", v.size())));
    account = &v[0];
    list = &v[1];
  } else {
    return std::unexpected(data_error("", invalid_type(v, "struct OpenClawCallback")));
  }
  OpenClawCallback out;
  auto account_id = decode_string(*account);
  // The array form has no field names, so its errors carry no path.
  if (!account_id) return std::unexpected(data_error(v.is_object() ? "account_id" : "", account_id.error()));
  out.account_id = std::move(*account_id);
  // `list` can be null only in the object form. The test stands after the account's decoding, so a
  // wrong "account_id" is reported before a missing "messages".
  if (!list) return std::unexpected(data_error("", missing_field("messages")));
  if (!list->is_array())
    return std::unexpected(data_error(v.is_object() ? "messages" : "", invalid_type(*list, "a sequence")));
  for (std::size_t i = 0; i < list->size(); ++i) {
    auto m = decode_message((*list)[i], fmt::format("messages[{}]", i));
    // One bad message refuses the whole callback. Nothing has been sent by then, because the
    // messages are handed on only after decoding has finished.
    if (!m) return std::unexpected(std::move(m.error()));
    out.messages.push_back(std::move(*m));
  }
  return out;
}

Result<void> handle_callback(const ServerState& state, const OpenClawCallback& callback) {
  spdlog::info("📨 Received OpenClaw callback: {} messages", callback.messages.size());
  // The backend's frames are made first and queued whole or not at all, so a refusal leaves
  // nothing half relayed. A callback may hold tens of thousands of messages: meanwhile each is
  // held as its frame's text and its id and time, and made again for the interface after.
  std::vector<websocket::OutboundItem> frames;
  std::vector<std::pair<std::string, std::int64_t>> stamps;
  frames.reserve(callback.messages.size());
  stamps.reserve(callback.messages.size());
  for (const auto& m : callback.messages) {
    auto message = websocket::make_gateway_message("openclaw_response", to_json(m));
    stamps.emplace_back(message.id, message.timestamp);
    frames.push_back(websocket::OutboundItem::of(websocket::GatewayOutboundMessage::gateway(std::move(message))));
  }
  if (auto queued = state.ws_sender.send_all(std::move(frames)); !queued) {
    spdlog::error("❌ Failed to send to WebSocket: {}", websocket::describe(queued.error()));
    return fail(queued.error() == websocket::SendRefusal::Full ? "the backend link's queue is full"
                                                               : "the backend link is not running");
  }
  for (std::size_t i = 0; i < callback.messages.size(); ++i) {
    websocket::GatewayMessage message{std::move(stamps[i].first), "openclaw_response",
                                      to_json(callback.messages[i]), stamps[i].second};
    if (!state.frontend_sender.send(std::move(message)))
      spdlog::error("❌ Failed to send to frontend: {}", "channel closed");
  }
  return {};
}

namespace {

Response plain(unsigned status, std::string body) { return {status, "text/plain; charset=utf-8", std::move(body), {}}; }

bool is_json_type(const std::string& value) {
  // Parameters after the semicolon are cut off before comparing: "Application/JSON; charset=utf-8"
  // becomes "application/json". Without a semicolon the whole value is used.
  auto mime = ascii_lower(trim(value.substr(0, value.find(';'))));
  if (mime == "application/json") return true;
  // Accepts types with the JSON suffix too, such as "application/ld+json".
  return mime.starts_with("application/") && mime.ends_with("+json");
}

// A page in a browser can reach a loopback port too (a form post, or a name rebound to
// 127.0.0.1): only requests addressed to this machine by name and carrying no Origin are taken.
bool is_local_request(const RequestHead& head, std::uint16_t port) {
  if (head.has_origin || !head.host) return false;
  auto host = ascii_lower(*head.host);
  // The port is part of the comparison: for port 8080, "LocalHost:8080" matches and "localhost"
  // alone does not.
  return host == fmt::format("127.0.0.1:{}", port) || host == fmt::format("localhost:{}", port);
}

}  // namespace

std::optional<Response> check_request_head(const RequestHead& head, std::uint16_t port) {
  // Which Host counts would depend on who reads the request, so two are no request at all.
  if (head.host_repeated) return refuse_malformed("more than one Host header", false);
  if (head.unframed_body) return refuse_malformed("a transfer coding other than chunked", false);
  if (!is_local_request(head, port)) return Response{403, {}, {}, {}};
  auto path = head.target.substr(0, head.target.find('?'));
  if (path != "/callback") return Response{404, {}, {}, {}};
  if (head.method != "POST") return Response{405, {}, {}, "POST"};
  if (!head.content_type || !is_json_type(*head.content_type))
    return plain(415, "Expected request with `Content-Type: application/json`");
  if (head.content_length && *head.content_length > kBodyLimit)
    return plain(413, "Failed to buffer the request body: length limit exceeded");
  return std::nullopt;
}

Response refuse_malformed(std::string_view reason, bool head_too_large) {
  if (head_too_large) return plain(431, fmt::format("Request header fields too large: {}", reason));
  return plain(400, fmt::format("Bad request: {}", reason));
}

Response refuse_foreign_peer() { return Response{403, {}, {}, {}}; }

Response respond(const ServerState& state, const RequestHead& head, const BodyRead& body, std::uint16_t port) {
  if (auto refused = check_request_head(head, port)) return *refused;
  if (body.too_long || (body.text && body.text->size() > kBodyLimit))
    return plain(413, "Failed to buffer the request body: length limit exceeded");
  if (!body.text) return plain(400, "Failed to buffer the request body: " + body.error);
  auto callback = decode_callback(*body.text);
  if (!callback) {
    if (callback.error().syntax) return plain(400, "Failed to parse the request body as JSON: " + callback.error().message);
    return plain(422, "Failed to deserialize the JSON body into the target type: " + callback.error().message);
  }
  if (auto relayed = handle_callback(state, *callback); !relayed) {
    ordered_json error{{"status", "error"}, {"error", relayed.error()}};
    return {503, "application/json", to_compact_text(error), {}};
  }
  return {200, "application/json", R"({"status":"ok"})", {}};
}

// Holds the emitter and the receiver by value, so both live as long as the task. It ends when the
// queue yields no further message; messages of other types are taken off the queue and dropped.
Task<void> forward_to_frontend(std::shared_ptr<EventEmitter> emitter, FrontendQueue::Receiver rx) {
  for (;;) {
    auto message = co_await rx.recv();
    if (!message) co_return;
    if (message->msg_type != "openclaw_response") continue;
    emitter->emit("openclaw-response", websocket::to_json(*message));
  }
}

}  // namespace brontal::server
