#pragma once
// The chat, session, node, approval and skill commands over the shared gateway client, with the
// arguments each takes; also the start-up and the model change, which end with the client.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "common/record.hpp"
#include "common/runtime.hpp"
#include "core/dispatcher.hpp"
#include "openclaw_ws/chat_commands_logic.hpp"

namespace brontal::openclaw_ws {

// A missing or blank session key means the main session.
struct SessionArgs {
  std::optional<std::string> session_key;
  static constexpr auto fields = record::table("SessionArgs", record::field("sessionKey", &SessionArgs::session_key));
};

struct SendChatArgs {
  std::string message;
  std::optional<std::string> session_key;
  static constexpr auto fields = record::table("SendChatArgs", record::field("message", &SendChatArgs::message),
                                               record::field("sessionKey", &SendChatArgs::session_key));
};

struct SendToOpenClawArgs {
  std::string message;
  std::string user_id;
  std::string message_id;
  std::optional<std::string> session_key;
  std::optional<std::vector<json>> attachments;
  static constexpr auto fields =
      record::table("SendToOpenClawArgs", record::field("message", &SendToOpenClawArgs::message),
                    record::field("userId", &SendToOpenClawArgs::user_id),
                    record::field("messageId", &SendToOpenClawArgs::message_id),
                    record::field("sessionKey", &SendToOpenClawArgs::session_key),
                    record::field("attachments", &SendToOpenClawArgs::attachments));
};

struct AbortChatArgs {
  std::string run_id;
  std::optional<std::string> session_key;
  static constexpr auto fields = record::table("AbortChatArgs", record::field("runId", &AbortChatArgs::run_id),
                                               record::field("sessionKey", &AbortChatArgs::session_key));
};

struct ChatHistoryArgs {
  std::uint32_t limit = 0;
  std::optional<std::string> session_key;
  static constexpr auto fields = record::table("ChatHistoryArgs", record::field("limit", &ChatHistoryArgs::limit),
                                               record::field("sessionKey", &ChatHistoryArgs::session_key));
};

struct ListSessionsArgs {
  std::optional<std::uint32_t> limit;
  static constexpr auto fields = record::table("ListSessionsArgs", record::field("limit", &ListSessionsArgs::limit));
};

struct CreateSessionArgs {
  std::optional<std::string> label;
  static constexpr auto fields = record::table("CreateSessionArgs", record::field("label", &CreateSessionArgs::label));
};

struct ResolveApprovalArgs {
  std::string id;
  std::string decision;
  static constexpr auto fields = record::table("ResolveApprovalArgs", record::field("id", &ResolveApprovalArgs::id),
                                               record::field("decision", &ResolveApprovalArgs::decision));
};

struct ToggleSkillArgs {
  std::string skill_key;
  bool enabled = false;
  static constexpr auto fields = record::table("ToggleSkillArgs", record::field("skillKey", &ToggleSkillArgs::skill_key),
                                               record::field("enabled", &ToggleSkillArgs::enabled));
};

class OpenClawWebSocketClient;

// Where every command that talks to the gateway starts: the shared client, connected when
// needed ("OpenClaw WebSocket not initialized" when the slot stays empty).
AsyncResult<std::shared_ptr<OpenClawWebSocketClient>> connected_client(core::AppHandle handle);
GatewayCall request_through(std::shared_ptr<OpenClawWebSocketClient> client);

void register_commands(core::Dispatcher& d);

}  // namespace brontal::openclaw_ws
