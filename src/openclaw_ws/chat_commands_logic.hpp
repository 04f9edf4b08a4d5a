#pragma once
// What the chat, session, node, approval and skill commands send to the gateway: the params of
// each method, the new session keys, the execution target of a session and the approval route.
// Session keys given here are already normalised.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.hpp"
#include "common/runtime.hpp"
#include "openclaw/skills.hpp"
#include "security/config_snapshot.hpp"
#include "security/derive.hpp"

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

struct ExecTarget {
  std::optional<std::string> host;
  std::optional<std::string> node;
  std::optional<std::string> security;
  std::optional<std::string> ask;
};
// All four exec keys are always present: each trimmed, or null when absent or blank.
json exec_target_patch_params(const std::string& session_key, const ExecTarget& target);

enum class ApprovalRoute {
  PluginOnly,      // ids that begin with "plugin:"
  ExecThenPlugin,  // everything else; the plugin route only after a not-found answer
};
ApprovalRoute approval_route(std::string_view id);

// One gateway request: the payload, or the error text.
using GatewayRequest = std::function<AsyncResult<json>(std::string method, json params)>;
using ConfigSnapshotLoader = std::function<AsyncResult<security::OpenClawConfigSnapshot>()>;

// The exec-approvals document first (its read error stops everything), then the gateway's
// configuration, then the merge of the two.
AsyncResult<security::ExecPolicyWords> resolve_effective_exec_policy_with(ConfigSnapshotLoader load_snapshot);

// No node (none or blank): four nulls and nothing read. A node: host "node", the trimmed id and
// the effective policy words.
AsyncResult<ExecTarget> choose_exec_target(std::optional<std::string> node_id, ConfigSnapshotLoader load_snapshot);

AsyncResult<json> set_chat_exec_target_with(GatewayRequest request, std::string session_key,
                                            std::optional<std::string> node_id, ConfigSnapshotLoader load_snapshot);

AsyncResult<json> resolve_exec_approval_with(GatewayRequest request, std::string id, std::string decision);

// "skills.status" read strictly as the skill report.
AsyncResult<openclaw::SkillStatusReport> get_skills_list_with(GatewayRequest request);
// "skills.update"; after a success the gateway gets `pause` (1 s) to apply it.
AsyncResult<void> toggle_skill_with(GatewayRequest request, std::string skill_key, bool enabled,
                                    std::chrono::steady_clock::duration pause = std::chrono::seconds(1));

}  // namespace brontal::openclaw_ws
