#pragma once
// The effective command-execution policy from the gateway configuration and the exec-approvals
// document: the stricter security and the stronger ask of the two.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "security/security_settings.hpp"

namespace brontal::security {

struct ExecPolicyWords {
  std::string security;  // "deny", "allowlist" or "full"
  std::string ask;       // "off", "on-miss" or "always"
  bool operator==(const ExecPolicyWords&) const = default;
};

// The word at the key path, trimmed, when it is a string equal to one of `words`; otherwise
// (missing, a non-object on the way, another type, blank, unknown or differently cased) none.
std::optional<std::string> read_word_setting(const json& root, std::initializer_list<std::string_view> keys,
                                             const std::vector<std::string_view>& words);

// `config` may be absent (no gateway configuration known).
ExecPolicyWords derive_exec_policy(const json* config, const json& approvals);

// The security view of the two documents; anything unusable falls back to the defaults.
SecuritySettings derive_security_settings(const json* config, const json& approvals);

}  // namespace brontal::security
