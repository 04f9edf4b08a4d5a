#include "websocket/relay.hpp"

#include <spdlog/spdlog.h>

#include "common/record.hpp"

namespace brontal::websocket {

namespace {

// A command frame as the backend sends it; `message_id` is read leniently after.
struct CommandFrame {
  std::string type;
  std::string command;
  json message_id;
  static constexpr auto fields =
      record::table("CommandFrame", record::field("type", &CommandFrame::type),
                    record::field("command", &CommandFrame::command),
                    record::field("message_id", &CommandFrame::message_id, record::optional))
          .object_only();
};

}  // namespace

std::optional<CommandMessage> parse_command_message(const json& message) {
  auto frame = record::read<CommandFrame>(message);
  if (!frame) return std::nullopt;
  CommandMessage out;
  if (frame->type == "wx_command")
    out.kind = CommandKind::Wx;
  else if (frame->type == "siri_command")
    out.kind = CommandKind::Siri;
  else
    return std::nullopt;
  out.command = std::move(frame->command);
  // Any other JSON type, a negative or a fractional number counts as no id.
  if (frame->message_id.is_number_unsigned()) out.message_id = frame->message_id.get<std::uint64_t>();
  return out;
}

json build_command_reply(CommandKind kind, std::optional<std::uint64_t> message_id, const std::string& result) {
  json reply = json::object();
  reply["message_id"] = message_id ? json(*message_id) : json(nullptr);
  reply["result"] = result;
  reply["type"] = kind == CommandKind::Wx ? "wx_reply" : "siri_reply";
  return reply;
}

AsyncResult<std::string> forward_to_openclaw(ChatTurns& client, std::string command, RelayTimings timings) {
  bool ready = false;
  // With the defaults, 50 checks 100 ms apart, this waits about 5 seconds at most. A client that
  // is already connected costs no wait, and zero checks fail at once.
  for (int i = 0; i < timings.connect_checks; ++i) {
    if (client.connected()) {
      ready = true;
      break;
    }
    co_await sleep_for(timings.check_interval);
  }
  if (!ready) co_return fail("OpenClaw WebSocket not connected");
  auto reply = co_await client.send_chat_and_wait(std::move(command), timings.chat_limit);
  if (!reply) co_return fail("OpenClaw WS chat failed: " + reply.error());
  co_return std::move(*reply);
}

Task<void> relay_command(std::shared_ptr<ChatTurns> client, CommandMessage command, OutboundSender outbound,
                         RelayTimings timings) {
  auto reply = co_await forward_to_openclaw(*client, std::move(command.command), timings);
  if (!reply) {
    if (command.kind == CommandKind::Wx)
      spdlog::error("❌ Failed to forward WX command to OpenClaw: {}", reply.error());
    else
      spdlog::error("❌ Failed to forward Siri command to OpenClaw: {}", reply.error());
    co_return;
  }
  auto queued = outbound.send(GatewayOutboundMessage::raw(build_command_reply(command.kind, command.message_id, *reply)));
  if (!queued) {
    if (command.kind == CommandKind::Wx)
      spdlog::error("❌ Failed to send the WX reply to the backend: {}", describe(queued.error()));
    else
      spdlog::error("❌ Failed to send the Siri reply to the backend: {}", describe(queued.error()));
  }
}

}  // namespace brontal::websocket
