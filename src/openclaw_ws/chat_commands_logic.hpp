#pragma once
// What the chat, session, node, approval and skill commands send to the gateway: the params of
// each method, the new session keys and the approval route.
// Session keys given here are already normalised.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.hpp"
#include "common/runtime.hpp"
#include "openclaw/skills.hpp"

namespace brontal::openclaw_ws {

inline constexpr std::uint32_t kDefaultSessionListLimit = 50;

// True when the text holds one of the gateway's "no such approval" phrases, in any ASCII case.
bool is_approval_not_found_error(std::string_view text);

// "agent:main:brontal-<uuid v4>".
std::string new_chat_session_key();

json chat_abort_params(const std::string& session_key, const std::string& run_id);
json chat_history_params(const std::string& session_key, std::uint32_t limit);
json sessions_list_params(std::optional<std::uint32_t> limit);
// The label is trimmed and left out when blank.
json sessions_create_params(const std::string& key, const std::optional<std::string>& label);
json sessions_reset_params(const std::string& session_key);
json sessions_delete_params(const std::string& session_key);
json node_list_params();
json skills_update_params(const std::string& skill_key, bool enabled);
json approval_resolve_params(const std::string& id, const std::string& decision);

enum class ApprovalRoute {
  PluginOnly,      // ids that begin with "plugin:"
  ExecThenPlugin,  // everything else; the plugin route only after a not-found answer
};
ApprovalRoute approval_route(std::string_view id);

// One gateway request: the payload, or the error text.
using GatewayCall = std::function<AsyncResult<json>(std::string method, json params)>;

AsyncResult<json> resolve_exec_approval_with(GatewayCall request, std::string id, std::string decision);

// "skills.status" read strictly as the skill report.
AsyncResult<openclaw::SkillStatusReport> get_skills_list_with(GatewayCall request);
// "skills.update"; after a success the gateway gets `pause` (1 s) to apply it.
AsyncResult<void> toggle_skill_with(GatewayCall request, std::string skill_key, bool enabled,
                                    std::chrono::steady_clock::duration pause = std::chrono::seconds(1));

}  // namespace brontal::openclaw_ws
