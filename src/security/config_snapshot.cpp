#include "security/config_snapshot.hpp"

#include <fmt/format.h>

namespace brontal::security {

Result<OpenClawConfigSnapshot> read_openclaw_config_snapshot(const json& payload) {
  auto r = RecordReader::open(payload, "OpenClawConfigSnapshot", {"hash", "path", "config"});
  if (!r) return fail(r.error());
  OpenClawConfigSnapshot s;
  auto hash = r->opt_string("hash");
  if (!hash) return fail(hash.error());
  s.hash = std::move(*hash);
  auto path = r->opt_string("path");
  if (!path) return fail(path.error());
  s.path = std::move(*path);
  if (const json* config = r->get("config"); config && !config->is_null()) s.config = *config;
  return s;
}

Result<OpenClawConfigSnapshot> parse_config_get_payload(const json& payload) {
  auto s = read_openclaw_config_snapshot(payload);
  if (!s) return fail(fmt::format("failed to parse config.get payload: {}", s.error()));
  return s;
}

}  // namespace brontal::security
