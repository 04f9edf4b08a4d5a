/*
 * Answers with the effective security settings and carries out a save of them. A save goes through
 * the gateway configuration, the main session and the exec-approvals file in that order, and a
 * failure stops it at that point. It ends with the same response a plain read builds, so the
 * caller gets the settings as derived afresh, not an echo of what it sent.
 */
#include "security/settings_service.hpp"

#include <fmt/format.h>

#include "common/fs.hpp"
#include "openclaw/gateway_protocol.hpp"
#include "security/derive.hpp"
#include "security/exec_approvals.hpp"
#include "security/settings_mapping.hpp"

namespace brontal::security {

AsyncResult<SecuritySettingsResponse> build_security_settings_response(ConfigSnapshotLoader load_snapshot) {
  // The file comes first, so an error in it ends the command before the gateway is asked.
  auto approvals = load_exec_approvals_document();
  if (!approvals) co_return fail(approvals.error());
  SecuritySettingsResponse out;
  auto snapshot = co_await load_snapshot();
  if (!snapshot) out.warnings.push_back(fmt::format("OpenClaw config 暂不可用：{}", snapshot.error()));
  // A failed snapshot and one without a configuration both give null here, but only the failure
  // adds a warning. The second still counts as connected.
  const json* config = snapshot && snapshot->config ? &*snapshot->config : nullptr;
  out.settings = derive_security_settings(config, approvals->document);
  out.openclaw_connected = snapshot.has_value();
  if (snapshot) {
    out.openclaw_config_path = snapshot->path;
    out.openclaw_config_hash = snapshot->hash;
  }
  out.exec_approvals_path = path_text(approvals->path);
  co_return out;
}

AsyncResult<SecuritySettingsResponse> save_security_settings_with(SecurityGateway gateway, SecuritySettings settings) {
  // Done before anything is sent, so all destinations get the same cleaned values.
  settings = normalize_security_settings(std::move(settings));
  auto snapshot = co_await gateway.load_snapshot();
  if (!snapshot) co_return fail(snapshot.error());
  // Without the gateway's configuration the edit would send only the written paths, and
  // "config.set" would replace everything else (auth, models, channels) with nothing.
  if (!snapshot->config) co_return fail("OpenClaw config missing; reload and retry");
  // Only the configuration is moved out; the hash is a separate member and can still be read
  // below.
  json config = std::move(*snapshot->config);
  if (!snapshot->hash) co_return fail("OpenClaw config hash missing; reload and retry");
  std::string base_hash = *snapshot->hash;
  apply_openclaw_security_settings(config, settings);

  auto client = gateway.client();
  if (!client) co_return fail("OpenClaw WebSocket not initialized");
  // The whole edited configuration goes out as text, together with the hash of the snapshot the
  // edit started from.
  json params = {{"raw", to_pretty_text(config)}, {"baseHash", base_hash}};
  if (auto set = co_await client->request(openclaw::gateway::kMethodConfigSet, std::move(params)); !set)
    co_return fail(fmt::format("failed to save openclaw config: {}", set.error()));

  const std::string security_word(record::word(settings.exec.security));
  const std::string ask_word(record::word(settings.exec.ask));
  if (auto patched = co_await client->patch_main_session_policy(security_word, ask_word); !patched)
    co_return fail(fmt::format("OpenClaw config 已保存，但默认聊天会话策略刷新失败: {}", patched.error()));

  // Read only now, after the gateway calls, so a change made to the file during them is kept.
  auto approvals = load_exec_approvals_document();
  if (!approvals) co_return fail(approvals.error());
  if (auto saved = save_exec_approvals(std::move(*approvals), settings.exec); !saved)
    co_return fail(fmt::format("OpenClaw config 已保存，但 exec approvals 写入失败: {}", saved.error()));

  // The snapshot is loaded again because the first one predates the save. If that load fails, the
  // response carries a warning and the save still succeeds.
  co_return co_await build_security_settings_response(gateway.load_snapshot);
}

}  // namespace brontal::security
