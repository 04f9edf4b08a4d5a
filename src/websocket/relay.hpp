#pragma once
// Remote commands: a "wx_command" or "siri_command" from the backend becomes one chat turn in the
// main session, and its final text goes back as "wx_reply" / "siri_reply".
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "common/json.hpp"
#include "common/runtime.hpp"
#include "websocket/messages.hpp"

namespace brontal::websocket {

enum class CommandKind { Wx, Siri };

struct CommandMessage {
  CommandKind kind = CommandKind::Wx;
  std::string command;
  std::optional<std::uint64_t> message_id;  // none for any value but an unsigned integer
};

// The command of a backend message, or none for every other message.
std::optional<CommandMessage> parse_command_message(const json& message);

// {"message_id", "result", "type"}; a null `message_id` when the command had none.
json build_command_reply(CommandKind kind, std::optional<std::uint64_t> message_id, const std::string& result);

// What the relay needs of the gateway operator client.
class ChatTurns {
 public:
  virtual ~ChatTurns() = default;
  virtual bool connected() const = 0;
  // One chat turn in the main session; the run's final text.
  virtual AsyncResult<std::string> send_chat_and_wait(std::string message, std::chrono::seconds limit) = 0;
};

struct RelayTimings {
  int connect_checks = 50;
  std::chrono::milliseconds check_interval{100};
  std::chrono::seconds chat_limit{120};
};

// Waits for the client to be connected, then runs the turn.
AsyncResult<std::string> forward_to_openclaw(ChatTurns& client, std::string command, RelayTimings timings = {});

// One relay: queues the reply, or logs the failure and sends nothing.
Task<void> relay_command(std::shared_ptr<ChatTurns> client, CommandMessage command, OutboundSender outbound,
                         RelayTimings timings = {});

}  // namespace brontal::websocket
