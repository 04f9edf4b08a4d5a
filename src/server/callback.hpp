#pragma once
// The callback endpoint's logic: which requests it takes, the records it reads, and the relay of
// each message to the backend link and to the interface. No socket here; the listener feeds it.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/async_sync.hpp"
#include "common/json.hpp"
#include "common/record.hpp"
#include "openclaw/gateway_protocol.hpp"
#include "websocket/messages.hpp"

namespace brontal::server {

using websocket::GatewayMessage;
using FrontendQueue = UnboundedQueue<GatewayMessage>;

using openclaw::gateway::kCallbackPort;
inline constexpr std::size_t kBodyLimit = 2'097'152;

struct OpenClawMessage {
  std::string type;
  std::string to;
  std::optional<std::string> replyTo;
  std::optional<std::string> text;
  std::optional<std::string> mediaUrl;
  std::optional<std::string> mediaType;
  static constexpr auto fields = record::table(
      "OpenClawMessage", record::field("type", &OpenClawMessage::type), record::field("to", &OpenClawMessage::to),
      record::field("replyTo", &OpenClawMessage::replyTo), record::field("text", &OpenClawMessage::text),
      record::field("mediaUrl", &OpenClawMessage::mediaUrl), record::field("mediaType", &OpenClawMessage::mediaType));
};

struct OpenClawCallback {
  std::string account_id;
  std::vector<OpenClawMessage> messages;
  static constexpr auto fields =
      record::table("OpenClawCallback", record::field("account_id", &OpenClawCallback::account_id),
                    record::field("messages", &OpenClawCallback::messages));
};

// All six keys; a none is null. Held as a free value, so the keys come out sorted.
json to_json(const OpenClawMessage& message);

struct DecodeError {
  bool syntax = false;  // not JSON at all (an over-long array form counts here)
  std::string message;  // with the location of the offending value
};

// Reads the body text strictly: repeated, missing or mistyped keys and wrong array lengths.
std::expected<OpenClawCallback, DecodeError> decode_callback(std::string_view body);

// The senders the endpoint relays to; shared by every request of one server.
struct ServerState {
  websocket::OutboundSender ws_sender;
  FrontendQueue::Sender frontend_sender;
};

// Relays the messages, in list order, to the backend queue and then to the interface queue. A
// callback the backend queue does not take whole (full, or the link gone) is relayed nowhere and
// fails with the reason.
Result<void> handle_callback(const ServerState& state, const OpenClawCallback& callback);

struct RequestHead {
  std::string method;
  std::string target;  // path and query
  std::optional<std::string> host;
  bool has_origin = false;
  std::optional<std::string> content_type;
  std::optional<std::uint64_t> content_length;
  bool host_repeated = false;
  // A Transfer-Encoding whose last coding is not chunked: the body's end cannot be found.
  bool unframed_body = false;
};

struct Response {
  unsigned status = 200;
  std::string content_type;  // empty: no body
  std::string body;
  std::string allow;  // the Allow header, when not empty
};

// The answer a request gets from its head alone (refusals), or none when its body is wanted.
std::optional<Response> check_request_head(const RequestHead& head, std::uint16_t port);

// The answer to a request whose head cannot be read (the parser's words): 431 when the head is
// over its size limit, else 400.
Response refuse_malformed(std::string_view reason, bool head_too_large);

// The answer to a connection from another user's socket.
Response refuse_foreign_peer();

// How reading the body went: its text, or why it could not be read.
struct BodyRead {
  std::optional<std::string> text;
  bool too_long = false;
  std::string error;  // another failure's words
};

// The whole answer to one request; relays only when the body fits.
Response respond(const ServerState& state, const RequestHead& head, const BodyRead& body, std::uint16_t port);

// Emits each relayed message as "openclaw-response" until the queue has no sender left.
class EventEmitter {
 public:
  virtual ~EventEmitter() = default;
  virtual void emit(const std::string& event, const ordered_json& payload) = 0;
};
Task<void> forward_to_frontend(std::shared_ptr<EventEmitter> emitter, FrontendQueue::Receiver rx);

}  // namespace brontal::server
