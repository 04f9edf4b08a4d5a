/*
 * Edits JSON by key path and uses that to put a security record into the gateway configuration.
 * One walk makes every step of a path an object; the setters let it run up to the last key and
 * then assign there. Keys beside the path are not touched, so settings this code does not know
 * stay in the configuration.
 */
#include "security/settings_mapping.hpp"

#include <algorithm>
#include <iterator>

#include "common/strings.hpp"

namespace brontal::security {

namespace {
json& ensure_objects(json& root, const std::string_view* begin, const std::string_view* end) {
  if (!root.is_object()) root = json::object();
  // A pointer, because a reference could not be moved on to the next level.
  json* cur = &root;
  for (auto it = begin; it != end; ++it) {
    // Indexing inserts null for an absent key, and null is not an object, so the next line covers
    // both absent and unsuitable values. With "tools" and "exec", {"tools":5} becomes
    // {"tools":{"exec":{}}}.
    json& next = (*cur)[std::string(*it)];
    if (!next.is_object()) next = json::object();
    cur = &next;
  }
  return *cur;
}

json& slot_at(json& root, std::initializer_list<std::string_view> keys) {
  // An empty path means the root itself; stepping back from the end of an empty list would be
  // undefined.
  if (keys.size() == 0) return root;
  json& parent = ensure_objects(root, keys.begin(), std::prev(keys.end()));
  return parent[std::string(*std::prev(keys.end()))];
}
}  // namespace

json& ensure_object_path(json& root, std::initializer_list<std::string_view> keys) {
  return ensure_objects(root, keys.begin(), keys.end());
}

void set_string_path(json& root, std::initializer_list<std::string_view> keys, std::string text) {
  slot_at(root, keys) = std::move(text);
}

void set_bool_path(json& root, std::initializer_list<std::string_view> keys, bool flag) { slot_at(root, keys) = flag; }

SecuritySettings normalize_security_settings(SecuritySettings settings) {
  std::vector<std::string> bins;
  for (const auto& entry : settings.exec.safe_bins) {
    std::string t = trim(entry);
    // The search runs on the trimmed text: " jq", "cut", "jq" and "" become "jq", "cut".
    if (t.empty() || std::find(bins.begin(), bins.end(), t) != bins.end()) continue;
    bins.push_back(std::move(t));
  }
  settings.exec.safe_bins = std::move(bins);
  settings.exec.host = ExecHost::Gateway;
  return settings;
}

void apply_openclaw_security_settings(json& config, const SecuritySettings& s) {
  auto word_of = [](auto value) { return std::string(record::word(value)); };
  set_string_path(config, {"agents", "defaults", "sandbox", "mode"}, word_of(s.sandbox.mode));
  set_string_path(config, {"agents", "defaults", "sandbox", "workspaceAccess"}, word_of(s.sandbox.workspace_access));
  set_string_path(config, {"tools", "exec", "host"}, word_of(s.exec.host));
  set_string_path(config, {"tools", "exec", "security"}, word_of(s.exec.security));
  set_string_path(config, {"tools", "exec", "ask"}, word_of(s.exec.ask));
  // There is no setter for lists, so the parent object is fetched and the key assigned directly.
  ensure_object_path(config, {"tools", "exec"})["safeBins"] = s.exec.safe_bins;
  set_bool_path(config, {"tools", "elevated", "enabled"}, s.elevated.enabled);
  set_string_path(config, {"agents", "defaults", "elevatedDefault"}, word_of(s.elevated.default_level));
}

}  // namespace brontal::security
