/*
 * Holds the security settings as nested plain records whose member initialisers are the fallback
 * values. Each enumeration has a record_words overload that pairs its values with their JSON
 * words, and each record has a `fields` table that pairs its members with their JSON keys. Reading
 * and writing go through these tables, so a new enumerator or member needs its entry there as
 * well.
 */
#pragma once
// The security view of the gateway's policy and its JSON forms. Every field of every record is
// required; enumerations travel as their words (also read as {"word": null}).
#include <array>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "common/record.hpp"
#include "common/result.hpp"

namespace brontal::security {

enum class SandboxMode { Off, NonMain, All };
enum class WorkspaceAccess { None, Ro, Rw };
enum class ExecHost { Sandbox, Gateway, Node };
// ExecSecurity and ExecAskFallback share the same three words but are separate types, so one
// cannot be assigned to the other by mistake.
enum class ExecSecurity { Deny, Allowlist, Full };
enum class ExecAsk { Off, OnMiss, Always };
enum class ExecAskFallback { Deny, Allowlist, Full };
enum class ElevatedDefault { Off, On, Ask, Full };

// The parameter is unnamed because only its type matters: it selects the overload. The braces are,
// from outside in, the std::array, the array inside it and one word entry. The size has to follow
// the enumeration: too many entries do not compile, while too few would leave an empty entry at
// the end.
constexpr std::array<record::Word<SandboxMode>, 3> record_words(SandboxMode) {
  return {{{SandboxMode::Off, "off"}, {SandboxMode::NonMain, "non-main"}, {SandboxMode::All, "all"}}};
}
constexpr std::array<record::Word<WorkspaceAccess>, 3> record_words(WorkspaceAccess) {
  return {{{WorkspaceAccess::None, "none"}, {WorkspaceAccess::Ro, "ro"}, {WorkspaceAccess::Rw, "rw"}}};
}
constexpr std::array<record::Word<ExecHost>, 3> record_words(ExecHost) {
  return {{{ExecHost::Sandbox, "sandbox"}, {ExecHost::Gateway, "gateway"}, {ExecHost::Node, "node"}}};
}
constexpr std::array<record::Word<ExecSecurity>, 3> record_words(ExecSecurity) {
  return {{{ExecSecurity::Deny, "deny"}, {ExecSecurity::Allowlist, "allowlist"}, {ExecSecurity::Full, "full"}}};
}
// The words are spelled out, not derived from the enumerator names: OnMiss is "on-miss", with a
// hyphen.
constexpr std::array<record::Word<ExecAsk>, 3> record_words(ExecAsk) {
  return {{{ExecAsk::Off, "off"}, {ExecAsk::OnMiss, "on-miss"}, {ExecAsk::Always, "always"}}};
}
constexpr std::array<record::Word<ExecAskFallback>, 3> record_words(ExecAskFallback) {
  return {{{ExecAskFallback::Deny, "deny"}, {ExecAskFallback::Allowlist, "allowlist"}, {ExecAskFallback::Full, "full"}}};
}
constexpr std::array<record::Word<ElevatedDefault>, 4> record_words(ElevatedDefault) {
  return {{{ElevatedDefault::Off, "off"},
           {ElevatedDefault::On, "on"},
           {ElevatedDefault::Ask, "ask"},
           {ElevatedDefault::Full, "full"}}};
}

struct SecuritySandboxSettings {
  SandboxMode mode = SandboxMode::Off;
  WorkspaceAccess workspace_access = WorkspaceAccess::Rw;
  // The table takes pointers to members, so it has to stand after the members it names. The JSON
  // keys are separate strings: renaming a member leaves the JSON form unchanged.
  static constexpr auto fields =
      record::table("SecuritySandboxSettings", record::field("mode", &SecuritySandboxSettings::mode),
                    record::field("workspaceAccess", &SecuritySandboxSettings::workspace_access))
          .in_input_order();
  bool operator==(const SecuritySandboxSettings&) const = default;
};

struct SecurityExecSettings {
  // normalize_security_settings sets this back to Gateway, so another host can be decoded but is
  // not what a save writes.
  ExecHost host = ExecHost::Gateway;
  // A save sends this and `ask` to three places: the gateway configuration, the main session and
  // the defaults of the exec-approvals document.
  ExecSecurity security = ExecSecurity::Allowlist;
  ExecAsk ask = ExecAsk::OnMiss;
  // This and `auto_allow_skills` are saved only in the defaults of the exec-approvals document.
  ExecAskFallback ask_fallback = ExecAskFallback::Allowlist;
  bool auto_allow_skills = true;
  // Saved only in the gateway configuration, as a whole list that replaces the one there.
  std::vector<std::string> safe_bins{"jq", "cut", "uniq", "head", "tail", "tr", "wc"};
  static constexpr auto fields =
      record::table("SecurityExecSettings", record::field("host", &SecurityExecSettings::host),
                    record::field("security", &SecurityExecSettings::security),
                    record::field("ask", &SecurityExecSettings::ask),
                    record::field("askFallback", &SecurityExecSettings::ask_fallback),
                    record::field("autoAllowSkills", &SecurityExecSettings::auto_allow_skills),
                    record::field("safeBins", &SecurityExecSettings::safe_bins))
          .in_input_order();
  bool operator==(const SecurityExecSettings&) const = default;
};

struct SecurityElevatedSettings {
  bool enabled = true;
  // Written under agents.defaults, while `enabled` goes under tools.elevated: the two do not share
  // a parent in the configuration.
  ElevatedDefault default_level = ElevatedDefault::Off;
  // apply_openclaw_security_settings does not write this, so changing it in a save leaves the
  // configuration as it was.
  bool allow_from_configured = false;
  static constexpr auto fields =
      record::table("SecurityElevatedSettings", record::field("enabled", &SecurityElevatedSettings::enabled),
                    record::field("defaultLevel", &SecurityElevatedSettings::default_level),
                    record::field("allowFromConfigured", &SecurityElevatedSettings::allow_from_configured))
          .in_input_order();
  bool operator==(const SecurityElevatedSettings&) const = default;
};

struct SecurityApprovalSettings {
  bool forward_to_chat = true;
  static constexpr auto fields =
      record::table("SecurityApprovalSettings", record::field("forwardToChat", &SecurityApprovalSettings::forward_to_chat))
          .in_input_order();
  bool operator==(const SecurityApprovalSettings&) const = default;
};

// Default-constructed: the record the derivation falls back to.
struct SecuritySettings {
  SecuritySandboxSettings sandbox;
  SecurityExecSettings exec;
  SecurityElevatedSettings elevated;
  SecurityApprovalSettings approvals;
  static constexpr auto fields =
      record::table("SecuritySettings", record::field("sandbox", &SecuritySettings::sandbox),
                    record::field("exec", &SecuritySettings::exec), record::field("elevated", &SecuritySettings::elevated),
                    record::field("approvals", &SecuritySettings::approvals))
          .in_input_order();
  // Compares group by group, so it needs the equality operator that each of the four groups
  // defines.
  bool operator==(const SecuritySettings&) const = default;
};

Result<SecuritySettings> decode_security_settings(const json& value);

using record::from_word;
using record::to_json;

}  // namespace brontal::security
