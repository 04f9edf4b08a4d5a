#pragma once
// Writing a saved security record back into the gateway configuration, and the key-path
// helpers every write-back uses. None of them fails: a value in the way is replaced.
#include <initializer_list>
#include <string>
#include <string_view>

#include "common/json.hpp"
#include "security/security_settings.hpp"

namespace brontal::security {

// Every key on the way leads to an object afterwards (a non-object root or member is replaced
// by an empty object); the innermost object is returned for editing.
json& ensure_object_path(json& root, std::initializer_list<std::string_view> keys);
// The objects on the way as above, then the last key set to the value, whatever it held.
void set_string_path(json& root, std::initializer_list<std::string_view> keys, std::string text);
void set_bool_path(json& root, std::initializer_list<std::string_view> keys, bool flag);

// What every save starts from: `safeBins` trimmed, blanks and repeats dropped (first wins),
// and commands always run on the gateway host.
SecuritySettings normalize_security_settings(SecuritySettings settings);

// The eight written paths, in order; `askFallback`, `autoAllowSkills` and the two read-only
// fields are not part of the gateway configuration's write-back.
void apply_openclaw_security_settings(json& config, const SecuritySettings& settings);

}  // namespace brontal::security
