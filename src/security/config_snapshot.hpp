#pragma once
// The payload of the gateway's "config.get".
#include <optional>
#include <string>

#include "common/json.hpp"
#include "common/record.hpp"
#include "common/result.hpp"

namespace brontal::security {

struct OpenClawConfigSnapshot {
  std::optional<std::string> hash;
  std::optional<std::string> path;
  std::optional<json> config;  // a missing or null config reads as none
  static constexpr auto fields =
      record::table("OpenClawConfigSnapshot", record::field("hash", &OpenClawConfigSnapshot::hash),
                    record::field("path", &OpenClawConfigSnapshot::path),
                    record::field("config", &OpenClawConfigSnapshot::config));
};

// The strict reader, with its message as "failed to parse config.get payload: {}".
Result<OpenClawConfigSnapshot> parse_config_get_payload(const json& payload);

}  // namespace brontal::security
