#include "openclaw_ws/chat_commands_logic.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "app/paths.hpp"
#include "common/strings.hpp"
#include "common/uuid.hpp"
#include "security/exec_approvals.hpp"

namespace brontal::openclaw_ws {

namespace {
json trimmed_or_null(const std::optional<std::string>& v) {
  if (!v) return nullptr;
  std::string t = trim(*v);
  return t.empty() ? json(nullptr) : json(t);
}
}  // namespace

bool is_approval_not_found_error(std::string_view text) {
  std::string lower = ascii_lower(text);
  return lower.find("unknown or expired approval id") != std::string::npos ||
         lower.find("approval expired or not found") != std::string::npos;
}

std::string new_chat_session_key() { return fmt::format("agent:main:{}-{}", app::kProjectWord, uuid_v4()); }

json chat_abort_params(const std::string& session_key, const std::string& run_id) {
  return {{"sessionKey", session_key}, {"runId", run_id}};
}

json chat_history_params(const std::string& session_key, std::uint32_t limit) {
  return {{"sessionKey", session_key}, {"limit", limit}};
}

json sessions_list_params(std::optional<std::uint32_t> limit) {
  return {{"includeGlobal", false},
          {"includeUnknown", false},
          {"includeDerivedTitles", true},
          {"includeLastMessage", true},
          {"limit", limit.value_or(kDefaultSessionListLimit)}};
}

json sessions_create_params(const std::string& key, const std::optional<std::string>& label) {
  json params{{"key", key}};
  if (label) {
    std::string t = trim(*label);
    if (!t.empty()) params["label"] = t;
  }
  return params;
}

json sessions_reset_params(const std::string& session_key) { return {{"key", session_key}, {"reason", "reset"}}; }

json sessions_delete_params(const std::string& session_key) {
  return {{"key", session_key}, {"deleteTranscript", true}};
}

json node_list_params() { return json::object(); }

json skills_update_params(const std::string& skill_key, bool enabled) {
  return {{"skillKey", skill_key}, {"enabled", enabled}};
}

json approval_resolve_params(const std::string& id, const std::string& decision) {
  return {{"id", id}, {"decision", decision}};
}

json exec_target_patch_params(const std::string& session_key, const ExecTarget& target) {
  return {{"key", session_key},
          {"execHost", trimmed_or_null(target.host)},
          {"execNode", trimmed_or_null(target.node)},
          {"execSecurity", trimmed_or_null(target.security)},
          {"execAsk", trimmed_or_null(target.ask)}};
}

ApprovalRoute approval_route(std::string_view id) {
  return id.starts_with("plugin:") ? ApprovalRoute::PluginOnly : ApprovalRoute::ExecThenPlugin;
}

AsyncResult<security::ExecPolicyWords> resolve_effective_exec_policy_with(ConfigSnapshotLoader load_snapshot) {
  auto approvals = security::load_exec_approvals_document();
  if (!approvals) co_return fail(approvals.error());
  auto snapshot = co_await load_snapshot();
  if (!snapshot) co_return fail(snapshot.error());
  const json* config = snapshot->config ? &*snapshot->config : nullptr;
  co_return security::derive_exec_policy(config, approvals->document);
}

AsyncResult<ExecTarget> choose_exec_target(std::optional<std::string> node_id, ConfigSnapshotLoader load_snapshot) {
  std::string node = node_id ? trim(*node_id) : std::string();
  if (node.empty()) co_return ExecTarget{};
  auto policy = co_await resolve_effective_exec_policy_with(std::move(load_snapshot));
  if (!policy) co_return fail(policy.error());
  co_return ExecTarget{"node", node, policy->security, policy->ask};
}

AsyncResult<json> set_chat_exec_target_with(GatewayRequest request, std::string session_key,
                                            std::optional<std::string> node_id, ConfigSnapshotLoader load_snapshot) {
  auto target = co_await choose_exec_target(std::move(node_id), std::move(load_snapshot));
  if (!target) co_return fail(target.error());
  co_return co_await request("sessions.patch", exec_target_patch_params(session_key, *target));
}

AsyncResult<json> resolve_exec_approval_with(GatewayRequest request, std::string id, std::string decision) {
  json params = approval_resolve_params(id, decision);
  if (approval_route(id) == ApprovalRoute::PluginOnly) co_return co_await request("plugin.approval.resolve", params);
  auto exec = co_await request("exec.approval.resolve", params);
  if (exec || !is_approval_not_found_error(exec.error())) co_return exec;
  co_return co_await request("plugin.approval.resolve", params);
}

AsyncResult<openclaw::SkillStatusReport> get_skills_list_with(GatewayRequest request) {
  spdlog::info("🔍 Requesting skills.status...");
  auto payload = co_await request("skills.status", json::object());
  if (!payload) co_return fail(payload.error());
  spdlog::info("✅ Got skills response");
  auto report = openclaw::read_skill_status_report(*payload);
  if (!report) {
    spdlog::info("❌ Failed to parse skills: {}", report.error());
    co_return fail(report.error());
  }
  co_return std::move(*report);
}

AsyncResult<void> toggle_skill_with(GatewayRequest request, std::string skill_key, bool enabled,
                                    std::chrono::steady_clock::duration pause) {
  json params = skills_update_params(skill_key, enabled);
  spdlog::info("🔧 Toggling skill: {} with params: {}", skill_key, to_compact_text(params));
  auto done = co_await request("skills.update", std::move(params));
  if (!done) co_return fail(done.error());
  co_await sleep_for(pause);
  co_return Result<void>{};
}

}  // namespace brontal::openclaw_ws
