#pragma once
// The security module's commands, with the arguments each takes.
#include <optional>
#include <string>

#include "common/record.hpp"
#include "core/dispatcher.hpp"
#include "security/security_settings.hpp"

namespace brontal::security {

// A missing or blank session key means the main session; no node means none.
struct ExecTargetArgs {
  std::optional<std::string> session_key;
  std::optional<std::string> node_id;
  static constexpr auto fields = record::table("ExecTargetArgs", record::field("sessionKey", &ExecTargetArgs::session_key),
                                               record::field("nodeId", &ExecTargetArgs::node_id));
};

struct SaveSecuritySettingsArgs {
  SecuritySettings settings;
  static constexpr auto fields =
      record::table("SaveSecuritySettingsArgs", record::field("settings", &SaveSecuritySettingsArgs::settings));
};

void register_commands(core::Dispatcher& d);

}  // namespace brontal::security
