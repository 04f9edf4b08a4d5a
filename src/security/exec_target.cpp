/*
 * Chooses where a chat session runs its commands and sends that choice to the gateway as one
 * session patch. For a named node, the policy words are worked out from the approvals file and the
 * configuration snapshot; without a node, neither is consulted. An error at any step is passed up
 * before the patch is sent, so the session keeps its previous target.
 */
#include "security/exec_target.hpp"

#include "common/strings.hpp"
#include "openclaw/gateway_protocol.hpp"
#include "security/exec_approvals.hpp"

namespace brontal::security {

namespace {
json trimmed_or_null(const std::optional<std::string>& v) {
  if (!v) return nullptr;
  std::string t = trim(*v);
  return t.empty() ? json(nullptr) : json(t);
}
}  // namespace

json exec_target_patch_params(const std::string& session_key, const ExecTarget& target) {
  return {{"key", session_key},
          {"execHost", trimmed_or_null(target.host)},
          {"execNode", trimmed_or_null(target.node)},
          {"execSecurity", trimmed_or_null(target.security)},
          {"execAsk", trimmed_or_null(target.ask)}};
}

AsyncResult<ExecPolicyWords> resolve_effective_exec_policy_with(ConfigSnapshotLoader load_snapshot) {
  auto approvals = load_exec_approvals_document();
  if (!approvals) co_return fail(approvals.error());
  auto snapshot = co_await load_snapshot();
  if (!snapshot) co_return fail(snapshot.error());
  // A loaded snapshot may still hold no configuration, which the merge takes as a null pointer.
  // The pointer refers into `snapshot`, which must therefore outlive the merge.
  const json* config = snapshot->config ? &*snapshot->config : nullptr;
  co_return derive_exec_policy(config, approvals->document);
}

AsyncResult<ExecTarget> choose_exec_target(std::optional<std::string> node_id, ConfigSnapshotLoader load_snapshot) {
  std::string node = node_id ? trim(*node_id) : std::string();
  // An id of spaces only counts as no node. The empty target becomes four nulls in the patch.
  if (node.empty()) co_return ExecTarget{};
  auto policy = co_await resolve_effective_exec_policy_with(std::move(load_snapshot));
  if (!policy) co_return fail(policy.error());
  co_return ExecTarget{"node", node, policy->security, policy->ask};
}

// The arguments are taken by value so that they live in the coroutine across its suspensions.
AsyncResult<json> set_chat_exec_target_with(openclaw_ws::GatewayCall request, std::string session_key,
                                            std::optional<std::string> node_id, ConfigSnapshotLoader load_snapshot) {
  auto target = co_await choose_exec_target(std::move(node_id), std::move(load_snapshot));
  if (!target) co_return fail(target.error());
  co_return co_await request(openclaw::gateway::kMethodSessionsPatch, exec_target_patch_params(session_key, *target));
}

}  // namespace brontal::security
