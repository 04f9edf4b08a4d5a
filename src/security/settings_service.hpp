#pragma once
// The two security commands over the gateway: the effective settings with where they came
// from, and a save into the gateway configuration, the main session and the exec-approvals file.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "common/record.hpp"
#include "common/runtime.hpp"
#include "openclaw_ws/chat_commands_logic.hpp"
#include "security/exec_target.hpp"
#include "security/security_settings.hpp"

namespace brontal::security {

struct SecuritySettingsResponse {
  SecuritySettings settings;
  bool openclaw_connected = false;
  std::optional<std::string> openclaw_config_path;
  std::optional<std::string> openclaw_config_hash;
  std::string exec_approvals_path;
  std::vector<std::string> warnings;
  static constexpr auto fields = record::table(
      "SecuritySettingsResponse", record::field("settings", &SecuritySettingsResponse::settings),
      record::field("openclawConnected", &SecuritySettingsResponse::openclaw_connected),
      record::field("openclawConfigPath", &SecuritySettingsResponse::openclaw_config_path),
      record::field("openclawConfigHash", &SecuritySettingsResponse::openclaw_config_hash),
      record::field("execApprovalsPath", &SecuritySettingsResponse::exec_approvals_path),
      record::field("warnings", &SecuritySettingsResponse::warnings));
};

// What a save needs of the connected client besides plain requests.
struct SecurityClient {
  openclaw_ws::GatewayCall request;
  // "sessions.patch" of the main session's security and ask words.
  std::function<AsyncResult<json>(std::optional<std::string> security, std::optional<std::string> ask)>
      patch_main_session_policy;
};

// The gateway as the commands reach it: its configuration snapshot (connecting when needed) and
// the client in the shared slot (none when the slot is empty).
struct SecurityGateway {
  ConfigSnapshotLoader load_snapshot;
  std::function<std::optional<SecurityClient>()> client;
};

// Fails only when the exec-approvals file cannot be read; a gateway that does not answer
// becomes the one warning, and the settings then come from the file and the defaults.
AsyncResult<SecuritySettingsResponse> build_security_settings_response(ConfigSnapshotLoader load_snapshot);

// Nothing is rolled back: each failure text says what was already written.
AsyncResult<SecuritySettingsResponse> save_security_settings_with(SecurityGateway gateway, SecuritySettings settings);

}  // namespace brontal::security
