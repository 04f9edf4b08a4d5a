/*
 * Derives the effective security settings from two JSON documents, the gateway's configuration and
 * the approvals. Small readers look up a key path and accept only a value of the expected kind, so
 * an absent or malformed setting keeps its default and raises no error. The exec policy is worked
 * out first as words, taking the stricter of the two documents, and then stored in the typed
 * settings with the rest.
 */
#include "security/derive.hpp"

#include <algorithm>

#include "common/strings.hpp"

namespace brontal::security {

namespace {
// Declaration order is strictness order: strictest / weakest first.
const std::vector<std::string_view> kSecurityWords = {"deny", "allowlist", "full"};
// Runs the other way from kSecurityWords: here a higher rank is stricter, so the comparisons in
// derive_exec_policy point in opposite directions.
const std::vector<std::string_view> kAskWords = {"off", "on-miss", "always"};

// An unknown word would rank past the end, at 3. The callers pass only words from the lists or
// defaults that are in them.
size_t rank(const std::vector<std::string_view>& words, const std::string& w) {
  return static_cast<size_t>(std::find(words.begin(), words.end(), w) - words.begin());
}

// Writes out only after a successful parse, so the caller's default survives a missing, non-string
// or unknown value.
template <class E>
void read_enum(const json& root, std::initializer_list<std::string_view> keys, E& out) {
  const json* v = find_path(root, keys);
  if (!v || !v->is_string()) return;
  E parsed;
  if (from_word(trim(v->get_ref<const std::string&>()), parsed)) out = parsed;
}

void read_bool(const json& root, std::initializer_list<std::string_view> keys, bool& out) {
  const json* v = find_path(root, keys);
  if (v && v->is_boolean()) out = v->get<bool>();
}

// One usable entry in one channel is enough: {"a": [7]} counts, while {"a": []} and {"a": [" "]}
// do not.
bool allow_from_configured(const json& config) {
  const json* allow = find_path(config, {"tools", "elevated", "allowFrom"});
  if (!allow || !allow->is_object()) return false;
  for (const auto& [channel, list] : allow->items()) {
    if (!list.is_array()) continue;
    for (const auto& item : list) {
      if (item.is_number()) return true;
      if (item.is_string() && !is_blank(item.get_ref<const std::string&>())) return true;
    }
  }
  return false;
}
}  // namespace

std::optional<std::string> read_word_setting(const json& root, std::initializer_list<std::string_view> keys,
                                             const std::vector<std::string_view>& words) {
  const json* v = find_path(root, keys);
  if (!v || !v->is_string()) return std::nullopt;
  // Blanks around the word are dropped, but case matters: " deny " is accepted and "Deny" is not.
  std::string word = trim(v->get_ref<const std::string&>());
  if (std::find(words.begin(), words.end(), word) == words.end()) return std::nullopt;
  return word;
}

ExecPolicyWords derive_exec_policy(const json* config, const json& approvals) {
  const json none;
  const json& c = config ? *config : none;
  std::string c_security = read_word_setting(c, {"tools", "exec", "security"}, kSecurityWords).value_or("allowlist");
  // Missing approvals fall back to the configuration's word, which makes the ranks equal and
  // leaves that word in force.
  std::string a_security = read_word_setting(approvals, {"defaults", "security"}, kSecurityWords).value_or(c_security);
  std::string c_ask = read_word_setting(c, {"tools", "exec", "ask"}, kAskWords).value_or("on-miss");
  std::string a_ask = read_word_setting(approvals, {"defaults", "ask"}, kAskWords).value_or(c_ask);
  // The stricter side wins for each word on its own: security "full" against approvals "deny"
  // gives "deny" (0 < 2), and ask "off" against "always" gives "always" (2 > 0).
  return {
      rank(kSecurityWords, a_security) < rank(kSecurityWords, c_security) ? a_security : c_security,
      rank(kAskWords, a_ask) > rank(kAskWords, c_ask) ? a_ask : c_ask,
  };
}

SecuritySettings derive_security_settings(const json* config, const json& approvals) {
  const json none;
  const json& c = config ? *config : none;
  SecuritySettings s;
  read_enum(c, {"agents", "defaults", "sandbox", "mode"}, s.sandbox.mode);
  read_enum(c, {"agents", "defaults", "sandbox", "workspaceAccess"}, s.sandbox.workspace_access);
  read_enum(c, {"tools", "exec", "host"}, s.exec.host);
  ExecPolicyWords policy = derive_exec_policy(config, approvals);
  from_word(policy.security, s.exec.security);
  from_word(policy.ask, s.exec.ask);
  read_enum(approvals, {"defaults", "askFallback"}, s.exec.ask_fallback);
  read_bool(approvals, {"defaults", "autoAllowSkills"}, s.exec.auto_allow_skills);
  if (const json* bins = find_path(c, {"tools", "exec", "safeBins"}); bins && bins->is_array()) {
    // An array replaces the default list outright, so an empty one leaves no safe bins; any other
    // value keeps the defaults.
    s.exec.safe_bins.clear();
    for (const auto& item : *bins) {
      if (!item.is_string()) continue;
      std::string t = trim(item.get_ref<const std::string&>());
      if (!t.empty()) s.exec.safe_bins.push_back(std::move(t));
    }
  }
  read_bool(c, {"tools", "elevated", "enabled"}, s.elevated.enabled);
  read_enum(c, {"agents", "defaults", "elevatedDefault"}, s.elevated.default_level);
  s.elevated.allow_from_configured = allow_from_configured(c);
  read_bool(c, {"approvals", "exec", "enabled"}, s.approvals.forward_to_chat);
  return s;
}

}  // namespace brontal::security
