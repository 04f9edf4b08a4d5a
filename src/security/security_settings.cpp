#include "security/security_settings.hpp"

#include <array>
#include <functional>
#include <utility>

namespace brontal::security {

namespace {

template <class E, std::size_t N>
using WordTable = std::array<std::pair<E, std::string_view>, N>;

constexpr WordTable<SandboxMode, 3> kSandboxMode{
    {{SandboxMode::Off, "off"}, {SandboxMode::NonMain, "non-main"}, {SandboxMode::All, "all"}}};
constexpr WordTable<WorkspaceAccess, 3> kWorkspaceAccess{
    {{WorkspaceAccess::None, "none"}, {WorkspaceAccess::Ro, "ro"}, {WorkspaceAccess::Rw, "rw"}}};
constexpr WordTable<ExecHost, 3> kExecHost{
    {{ExecHost::Sandbox, "sandbox"}, {ExecHost::Gateway, "gateway"}, {ExecHost::Node, "node"}}};
constexpr WordTable<ExecSecurity, 3> kExecSecurity{
    {{ExecSecurity::Deny, "deny"}, {ExecSecurity::Allowlist, "allowlist"}, {ExecSecurity::Full, "full"}}};
constexpr WordTable<ExecAsk, 3> kExecAsk{{{ExecAsk::Off, "off"}, {ExecAsk::OnMiss, "on-miss"}, {ExecAsk::Always, "always"}}};
constexpr WordTable<ExecAskFallback, 3> kExecAskFallback{{{ExecAskFallback::Deny, "deny"},
                                                          {ExecAskFallback::Allowlist, "allowlist"},
                                                          {ExecAskFallback::Full, "full"}}};
constexpr WordTable<ElevatedDefault, 4> kElevatedDefault{{{ElevatedDefault::Off, "off"},
                                                          {ElevatedDefault::On, "on"},
                                                          {ElevatedDefault::Ask, "ask"},
                                                          {ElevatedDefault::Full, "full"}}};

template <class E, std::size_t N>
std::string_view word_of(const WordTable<E, N>& table, E v) {
  for (auto& [value, word] : table)
    if (value == v) return word;
  return table[0].second;
}

template <class E, std::size_t N>
bool lookup(const WordTable<E, N>& table, std::string_view word, E& out) {
  for (auto& [value, w] : table) {
    if (w == word) {
      out = value;
      return true;
    }
  }
  return false;
}

template <class E, std::size_t N>
std::vector<std::string_view> words(const WordTable<E, N>& table) {
  std::vector<std::string_view> out;
  for (auto& entry : table) out.push_back(entry.second);
  return out;
}

// An enumeration value: its word, or an object whose only key is the word and whose value is null.
template <class E, std::size_t N>
Result<E> read_enum(const WordTable<E, N>& table, const json& v) {
  E out{};
  if (v.is_string()) {
    const auto& word = v.get_ref<const std::string&>();
    if (!lookup(table, word, out)) return fail(unknown_variant(word, words(table)));
    return out;
  }
  if (v.is_object()) {
    if (v.size() != 1) return fail("invalid value: map, expected map with a single key");
    auto it = v.begin();
    if (!lookup(table, it.key(), out)) return fail(unknown_variant(it.key(), words(table)));
    if (!it.value().is_null()) return fail(invalid_type(it.value(), "unit"));
    return out;
  }
  return fail(invalid_type(v, "string or map"));
}

struct Field {
  std::string_view key;
  std::function<Result<void>(const json&)> read;
};

// A record as an object (fields decoded in key order, then the first missing one in
// declaration order fails) or as an array of its fields in declaration order.
Result<void> read_record(const json& v, std::string_view name, const std::vector<Field>& fields) {
  const std::string expected = "struct " + std::string(name) + " with " + std::to_string(fields.size()) +
                               (fields.size() == 1 ? " element" : " elements");
  if (v.is_array()) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (i >= v.size()) return fail("invalid length " + std::to_string(v.size()) + ", expected " + expected);
      if (auto r = fields[i].read(v[i]); !r) return r;
    }
    if (v.size() > fields.size())
      return fail("invalid length " + std::to_string(v.size()) + ", expected fewer elements in array");
    return {};
  }
  if (!v.is_object()) return fail(invalid_type(v, "struct " + std::string(name)));
  std::vector<bool> seen(fields.size(), false);
  for (auto it = v.begin(); it != v.end(); ++it) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (fields[i].key != it.key()) continue;
      if (auto r = fields[i].read(it.value()); !r) return r;
      seen[i] = true;
    }
  }
  for (std::size_t i = 0; i < fields.size(); ++i)
    if (!seen[i]) return fail(missing_field(fields[i].key));
  return {};
}

template <class E, std::size_t N>
Field enum_field(std::string_view key, const WordTable<E, N>& table, E& out) {
  return {key, [&table, &out](const json& v) -> Result<void> {
            auto r = read_enum(table, v);
            if (!r) return fail(r.error());
            out = *r;
            return {};
          }};
}

Field bool_field(std::string_view key, bool& out) {
  return {key, [&out](const json& v) -> Result<void> {
            auto r = decode_bool(v);
            if (!r) return fail(r.error());
            out = *r;
            return {};
          }};
}

}  // namespace

std::string_view to_word(SandboxMode v) { return word_of(kSandboxMode, v); }
std::string_view to_word(WorkspaceAccess v) { return word_of(kWorkspaceAccess, v); }
std::string_view to_word(ExecHost v) { return word_of(kExecHost, v); }
std::string_view to_word(ExecSecurity v) { return word_of(kExecSecurity, v); }
std::string_view to_word(ExecAsk v) { return word_of(kExecAsk, v); }
std::string_view to_word(ExecAskFallback v) { return word_of(kExecAskFallback, v); }
std::string_view to_word(ElevatedDefault v) { return word_of(kElevatedDefault, v); }

bool from_word(std::string_view w, SandboxMode& out) { return lookup(kSandboxMode, w, out); }
bool from_word(std::string_view w, WorkspaceAccess& out) { return lookup(kWorkspaceAccess, w, out); }
bool from_word(std::string_view w, ExecHost& out) { return lookup(kExecHost, w, out); }
bool from_word(std::string_view w, ExecSecurity& out) { return lookup(kExecSecurity, w, out); }
bool from_word(std::string_view w, ExecAsk& out) { return lookup(kExecAsk, w, out); }
bool from_word(std::string_view w, ExecAskFallback& out) { return lookup(kExecAskFallback, w, out); }
bool from_word(std::string_view w, ElevatedDefault& out) { return lookup(kElevatedDefault, w, out); }

Result<SecuritySettings> decode_security_settings(const json& value) {
  SecuritySettings s;
  auto sandbox = [&s](const json& v) {
    return read_record(v, "SecuritySandboxSettings",
                       {enum_field("mode", kSandboxMode, s.sandbox.mode),
                        enum_field("workspaceAccess", kWorkspaceAccess, s.sandbox.workspace_access)});
  };
  auto exec = [&s](const json& v) {
    return read_record(
        v, "SecurityExecSettings",
        {enum_field("host", kExecHost, s.exec.host), enum_field("security", kExecSecurity, s.exec.security),
         enum_field("ask", kExecAsk, s.exec.ask), enum_field("askFallback", kExecAskFallback, s.exec.ask_fallback),
         bool_field("autoAllowSkills", s.exec.auto_allow_skills),
         {"safeBins", [&s](const json& bins) -> Result<void> {
            auto r = decode_string_list(bins);
            if (!r) return fail(r.error());
            s.exec.safe_bins = std::move(*r);
            return {};
          }}});
  };
  auto elevated = [&s](const json& v) {
    return read_record(v, "SecurityElevatedSettings",
                       {bool_field("enabled", s.elevated.enabled),
                        enum_field("defaultLevel", kElevatedDefault, s.elevated.default_level),
                        bool_field("allowFromConfigured", s.elevated.allow_from_configured)});
  };
  auto approvals = [&s](const json& v) {
    return read_record(v, "SecurityApprovalSettings", {bool_field("forwardToChat", s.approvals.forward_to_chat)});
  };
  auto r = read_record(value, "SecuritySettings",
                       {{"sandbox", sandbox}, {"exec", exec}, {"elevated", elevated}, {"approvals", approvals}});
  if (!r) return fail(r.error());
  return s;
}

ordered_json to_json(const SecuritySettings& s) {
  ordered_json out = ordered_json::object();
  out["sandbox"] = ordered_json{{"mode", to_word(s.sandbox.mode)}, {"workspaceAccess", to_word(s.sandbox.workspace_access)}};
  ordered_json exec = ordered_json::object();
  exec["host"] = to_word(s.exec.host);
  exec["security"] = to_word(s.exec.security);
  exec["ask"] = to_word(s.exec.ask);
  exec["askFallback"] = to_word(s.exec.ask_fallback);
  exec["autoAllowSkills"] = s.exec.auto_allow_skills;
  exec["safeBins"] = s.exec.safe_bins;
  out["exec"] = std::move(exec);
  ordered_json elevated = ordered_json::object();
  elevated["enabled"] = s.elevated.enabled;
  elevated["defaultLevel"] = to_word(s.elevated.default_level);
  elevated["allowFromConfigured"] = s.elevated.allow_from_configured;
  out["elevated"] = std::move(elevated);
  out["approvals"] = ordered_json{{"forwardToChat", s.approvals.forward_to_chat}};
  return out;
}

}  // namespace brontal::security
