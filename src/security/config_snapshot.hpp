#pragma once
// The payload of the gateway's "config.get".
#include <optional>
#include <string>

#include "common/json.hpp"
#include "common/result.hpp"

namespace brontal::security {

struct OpenClawConfigSnapshot {
  std::optional<std::string> hash;
  std::optional<std::string> path;
  std::optional<json> config;  // a missing or null config reads as none
};

// Strict reader: object or array form, unknown keys ignored; the reader's own message.
Result<OpenClawConfigSnapshot> read_openclaw_config_snapshot(const json& payload);
// The same, with the message as "failed to parse config.get payload: {}".
Result<OpenClawConfigSnapshot> parse_config_get_payload(const json& payload);

}  // namespace brontal::security
