#include "security/derive.hpp"

#include <algorithm>

#include "common/strings.hpp"

namespace brontal::security {

namespace {
// Declaration order is strictness order: strictest / weakest first.
const std::vector<std::string_view> kSecurityWords = {"deny", "allowlist", "full"};
const std::vector<std::string_view> kAskWords = {"off", "on-miss", "always"};

size_t rank(const std::vector<std::string_view>& words, const std::string& w) {
  return static_cast<size_t>(std::find(words.begin(), words.end(), w) - words.begin());
}
}  // namespace

std::optional<std::string> read_word_setting(const json& root, std::initializer_list<std::string_view> keys,
                                             const std::vector<std::string_view>& words) {
  const json* v = find_path(root, keys);
  if (!v || !v->is_string()) return std::nullopt;
  std::string word = trim(v->get_ref<const std::string&>());
  if (std::find(words.begin(), words.end(), word) == words.end()) return std::nullopt;
  return word;
}

ExecPolicyWords derive_exec_policy(const json* config, const json& approvals) {
  const json none;
  const json& c = config ? *config : none;
  std::string c_security = read_word_setting(c, {"tools", "exec", "security"}, kSecurityWords).value_or("allowlist");
  std::string a_security = read_word_setting(approvals, {"defaults", "security"}, kSecurityWords).value_or(c_security);
  std::string c_ask = read_word_setting(c, {"tools", "exec", "ask"}, kAskWords).value_or("on-miss");
  std::string a_ask = read_word_setting(approvals, {"defaults", "ask"}, kAskWords).value_or(c_ask);
  return {
      rank(kSecurityWords, a_security) < rank(kSecurityWords, c_security) ? a_security : c_security,
      rank(kAskWords, a_ask) > rank(kAskWords, c_ask) ? a_ask : c_ask,
  };
}

}  // namespace brontal::security
