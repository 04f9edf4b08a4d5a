/*
 * Builds the params objects of the gateway methods and runs the three calls that need more than
 * one plain request. Those three take the request function as an argument, so they depend on no
 * client and hold no state between calls. Approvals may try two methods in turn, the skill list is
 * parsed after it arrives, and a skill toggle pauses after it succeeds. Failures come back as
 * error results, with the text that the request or the parser gave.
 */
#include "openclaw_ws/chat_commands_logic.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "common/strings.hpp"
#include "common/uuid.hpp"
#include "core/paths.hpp"
#include "openclaw/gateway_protocol.hpp"

namespace brontal::openclaw_ws {

// The text is lowered first because the two phrases are compared in lower case; either one
// anywhere in the text is enough.
bool is_approval_not_found_error(std::string_view text) {
  std::string lower = ascii_lower(text);
  return lower.find("unknown or expired approval id") != std::string::npos ||
         lower.find("approval expired or not found") != std::string::npos;
}

std::string new_chat_session_key() { return fmt::format("agent:main:{}-{}", core::kProjectWord, uuid_v4()); }

json chat_abort_params(const std::string& session_key, const std::string& run_id) {
  return {{"sessionKey", session_key}, {"runId", run_id}};
}

json chat_history_params(const std::string& session_key, std::uint32_t limit) {
  return {{"sessionKey", session_key}, {"limit", limit}};
}

json sessions_list_params(std::optional<std::uint32_t> limit) {
  // No limit gives 50, while an explicit 0 is sent as 0.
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
    // A label of "  Plan " is sent as "Plan"; one of blanks adds no key at all.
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

ApprovalRoute approval_route(std::string_view id) {
  return id.starts_with("plugin:") ? ApprovalRoute::PluginOnly : ApprovalRoute::ExecThenPlugin;
}

// The arguments are taken by value, as the coroutine still uses them after it has been suspended.
AsyncResult<json> resolve_exec_approval_with(GatewayCall request, std::string id, std::string decision) {
  json params = approval_resolve_params(id, decision);
  if (approval_route(id) == ApprovalRoute::PluginOnly) co_return co_await request(openclaw::gateway::kMethodPluginApprovalResolve, params);
  auto exec = co_await request(openclaw::gateway::kMethodExecApprovalResolve, params);
  // Only a not-found answer leads on to the plugin method. A success or any other error, such as a
  // timeout, is the final answer, so the decision is not sent a second time.
  if (exec || !is_approval_not_found_error(exec.error())) co_return exec;
  co_return co_await request(openclaw::gateway::kMethodPluginApprovalResolve, params);
}

AsyncResult<openclaw::SkillStatusReport> get_skills_list_with(GatewayCall request) {
  spdlog::info("🔍 Requesting skills.status...");
  auto payload = co_await request(openclaw::gateway::kMethodSkillsStatus, json::object());
  if (!payload) co_return fail(payload.error());
  spdlog::info("✅ Got skills response");
  // A request that succeeded can still fail here, when the payload does not have the shape of the
  // report.
  auto report = openclaw::read_skill_status_report(*payload);
  if (!report) {
    spdlog::info("❌ Failed to parse skills: {}", report.error());
    co_return fail(report.error());
  }
  co_return std::move(*report);
}

AsyncResult<void> toggle_skill_with(GatewayCall request, std::string skill_key, bool enabled,
                                    std::chrono::steady_clock::duration pause) {
  json params = skills_update_params(skill_key, enabled);
  spdlog::info("🔧 Toggling skill: {} with params: {}", skill_key, to_compact_text(params));
  auto done = co_await request(openclaw::gateway::kMethodSkillsUpdate, std::move(params));
  if (!done) co_return fail(done.error());
  // Reached after a success only; a failed update returns at once without the pause.
  co_await sleep_for(pause);
  co_return Result<void>{};
}

}  // namespace brontal::openclaw_ws
