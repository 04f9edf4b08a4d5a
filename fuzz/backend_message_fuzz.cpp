// Messages from the maker's backend as the link's dispatch reads them, and the frames it sends
// back: the command reading, the reply and the envelope of a relayed message.
#include "fuzz/fuzz_support.hpp"
#include "websocket/messages.hpp"
#include "websocket/relay.hpp"

using namespace brontal;
using websocket::GatewayOutboundMessage;

namespace {

json sent_back(const GatewayOutboundMessage& message) {
  auto text = parse_json(websocket::outbound_text(message));
  fuzz::check(text.has_value(), "an outbound frame is JSON");
  return *text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::quiet_private_home();
  auto parsed = parse_json(fuzz::text_of(data, size));
  if (!parsed) return 0;
  fuzz::check_text_round_trip(*parsed);

  if (auto command = websocket::parse_command_message(*parsed)) {
    auto type = string_at(*parsed, "/type");
    fuzz::check(type == "wx_command" || type == "siri_command", "only the two command types start a relay");
    fuzz::check(string_at(*parsed, "/command") == command->command, "the relayed command is the message's text");
    const json* id = find_member(*parsed, "message_id");
    fuzz::check(command->message_id.has_value() == (id && id->is_number_unsigned()),
                "only an unsigned message id is kept");
    json reply = websocket::build_command_reply(command->kind, command->message_id, command->command);
    fuzz::check(sent_back(GatewayOutboundMessage::raw(reply)) == reply, "a command reply goes out as built");
    fuzz::check(reply["type"] == (command->kind == websocket::CommandKind::Wx ? "wx_reply" : "siri_reply"),
                "the reply names the command's kind");
  }

  // Whatever a message carries, relayed it goes out as {"type", "payload"} and nothing else.
  std::string type = string_at(*parsed, "/type").value_or("openclaw_response");
  auto relayed = websocket::make_gateway_message(type, *parsed);
  json envelope = sent_back(GatewayOutboundMessage::gateway(relayed));
  fuzz::check(envelope == json({{"type", type}, {"payload", *parsed}}), "the envelope carries the type and payload");
  fuzz::check(websocket::outbound_text(GatewayOutboundMessage::gateway(relayed)).starts_with("{\"type\":"),
              "the envelope's type comes first");
  fuzz::check(json(websocket::to_json(websocket::WSMessage{type, *parsed})) == envelope,
              "the envelope record writes the same");
  return 0;
}
