// "device.json": a stored identity that reads writes back to the same text, and its keys decode
// only from their one canonical base64url text.
#include "device_identity/device_identity.hpp"
#include "fuzz/fuzz_support.hpp"

using namespace brontal;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto stored = device_identity::StoredIdentity::parse(fuzz::text_of(data, size));
  if (!stored) return 0;
  std::string text = to_pretty_text(stored->to_json());
  auto again = device_identity::StoredIdentity::parse(text);
  fuzz::check(again && to_pretty_text(again->to_json()) == text, "a stored identity reads back from its text");
  for (const std::string* field : {&stored->private_key, &stored->public_key}) {
    if (auto bytes = device_identity::base64url_decode(*field))
      fuzz::check(device_identity::base64url_encode(*bytes) == *field, "base64url decodes only canonical text");
  }
  return 0;
}
