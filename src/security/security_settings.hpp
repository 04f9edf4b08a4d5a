#pragma once
// The security view of the gateway's policy and its JSON forms.
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"

namespace brontal::security {

enum class SandboxMode { Off, NonMain, All };
enum class WorkspaceAccess { None, Ro, Rw };
enum class ExecHost { Sandbox, Gateway, Node };
enum class ExecSecurity { Deny, Allowlist, Full };
enum class ExecAsk { Off, OnMiss, Always };
enum class ExecAskFallback { Deny, Allowlist, Full };
enum class ElevatedDefault { Off, On, Ask, Full };

struct SecuritySandboxSettings {
  SandboxMode mode = SandboxMode::Off;
  WorkspaceAccess workspace_access = WorkspaceAccess::Rw;
  bool operator==(const SecuritySandboxSettings&) const = default;
};

struct SecurityExecSettings {
  ExecHost host = ExecHost::Gateway;
  ExecSecurity security = ExecSecurity::Allowlist;
  ExecAsk ask = ExecAsk::OnMiss;
  ExecAskFallback ask_fallback = ExecAskFallback::Allowlist;
  bool auto_allow_skills = true;
  std::vector<std::string> safe_bins{"jq", "cut", "uniq", "head", "tail", "tr", "wc"};
  bool operator==(const SecurityExecSettings&) const = default;
};

struct SecurityElevatedSettings {
  bool enabled = true;
  ElevatedDefault default_level = ElevatedDefault::Off;
  bool allow_from_configured = false;
  bool operator==(const SecurityElevatedSettings&) const = default;
};

struct SecurityApprovalSettings {
  bool forward_to_chat = true;
  bool operator==(const SecurityApprovalSettings&) const = default;
};

// Default-constructed: the record the derivation falls back to.
struct SecuritySettings {
  SecuritySandboxSettings sandbox;
  SecurityExecSettings exec;
  SecurityElevatedSettings elevated;
  SecurityApprovalSettings approvals;
  bool operator==(const SecuritySettings&) const = default;
};

// The words each value travels as.
std::string_view to_word(SandboxMode v);
std::string_view to_word(WorkspaceAccess v);
std::string_view to_word(ExecHost v);
std::string_view to_word(ExecSecurity v);
std::string_view to_word(ExecAsk v);
std::string_view to_word(ExecAskFallback v);
std::string_view to_word(ElevatedDefault v);

// Exact, case-sensitive word lookups; false when the word is not one of the type's.
bool from_word(std::string_view word, SandboxMode& out);
bool from_word(std::string_view word, WorkspaceAccess& out);
bool from_word(std::string_view word, ExecHost& out);
bool from_word(std::string_view word, ExecSecurity& out);
bool from_word(std::string_view word, ExecAsk& out);
bool from_word(std::string_view word, ExecAskFallback& out);
bool from_word(std::string_view word, ElevatedDefault& out);

// Strict reader: every field required, records as objects or arrays in declaration order,
// unknown keys ignored, enumerations as a word or {"word": null}.
Result<SecuritySettings> decode_security_settings(const json& value);

// One object per record, keys in declaration order.
ordered_json to_json(const SecuritySettings& settings);

}  // namespace brontal::security
