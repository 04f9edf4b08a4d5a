#pragma once
// The execution target of a chat session: no node, or a node with the effective policy words of
// the exec-approvals document and the gateway's configuration.
#include <functional>
#include <optional>
#include <string>

#include "common/json.hpp"
#include "common/runtime.hpp"
#include "openclaw_ws/chat_commands_logic.hpp"
#include "security/config_snapshot.hpp"
#include "security/derive.hpp"

namespace brontal::security {

struct ExecTarget {
  std::optional<std::string> host;
  std::optional<std::string> node;
  std::optional<std::string> security;
  std::optional<std::string> ask;
};
// All four exec keys are always present: each trimmed, or null when absent or blank.
json exec_target_patch_params(const std::string& session_key, const ExecTarget& target);

using ConfigSnapshotLoader = std::function<AsyncResult<OpenClawConfigSnapshot>()>;

// The exec-approvals document first (its read error stops everything), then the gateway's
// configuration, then the merge of the two.
AsyncResult<ExecPolicyWords> resolve_effective_exec_policy_with(ConfigSnapshotLoader load_snapshot);

// No node (none or blank): four nulls and nothing read. A node: host "node", the trimmed id and
// the effective policy words.
AsyncResult<ExecTarget> choose_exec_target(std::optional<std::string> node_id, ConfigSnapshotLoader load_snapshot);

// Patches the session's four exec keys with the chosen target.
AsyncResult<json> set_chat_exec_target_with(openclaw_ws::GatewayCall request, std::string session_key,
                                            std::optional<std::string> node_id, ConfigSnapshotLoader load_snapshot);

}  // namespace brontal::security
