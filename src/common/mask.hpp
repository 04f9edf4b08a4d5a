#pragma once
// The one place that decides how secrets look in log lines.
#include <string>
#include <string_view>

#include "common/json.hpp"

namespace brontal {

// Keeps a short head and tail (up to four bytes, whole characters only) of long secrets so two of
// them can be told apart; short ones vanish.
std::string mask_secret(std::string_view secret);

// A copy with the values of token-, secret-, password- and key-like members masked, at any depth.
json mask_json_secrets(const json& value);

// True for member names such as "token", "apiKey", "appSecret", "password".
bool is_secret_key_name(std::string_view name);

}  // namespace brontal
