/*
 * Reads a payload through the snapshot's field table and, on failure, puts the request's name
 * before the reader's message.
 */
#include "security/config_snapshot.hpp"

#include <fmt/format.h>

namespace brontal::security {

Result<OpenClawConfigSnapshot> parse_config_get_payload(const json& payload) {
  auto s = record::read<OpenClawConfigSnapshot>(payload);
  if (!s) return fail(fmt::format("failed to parse config.get payload: {}", s.error()));
  return s;
}

}  // namespace brontal::security
