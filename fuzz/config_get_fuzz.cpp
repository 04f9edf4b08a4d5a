// The gateway's config.get payload as the security page reads it.
#include "fuzz/fuzz_support.hpp"
#include "security/config_snapshot.hpp"

using namespace brontal;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto payload = parse_json(fuzz::text_of(data, size));
  if (!payload) return 0;
  auto snapshot = security::parse_config_get_payload(*payload);
  if (!snapshot) fuzz::check(snapshot.error().starts_with("failed to parse config.get payload: "), "its error form");
  return 0;
}
