// Frames from the gateway: the text parse, the response and event readers, and the masked,
// cut form the client logs.
#include "common/mask.hpp"
#include "common/strings.hpp"
#include "fuzz/fuzz_support.hpp"
#include "openclaw_ws/frames.hpp"

using namespace brontal;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto parsed = parse_json(fuzz::text_of(data, size));
  if (!parsed) return 0;
  fuzz::check_text_round_trip(*parsed);
  (void)openclaw_ws::GatewayResponse::read(*parsed);
  (void)openclaw_ws::GatewayEvent::read(*parsed);
  json masked = mask_json_secrets(*parsed);
  fuzz::check(masked.type() == parsed->type(), "masking keeps the value's shape");
  std::string logged = cut_to_length(to_pretty_text(masked), 16384);
  fuzz::check(logged.size() <= 16384 + 64, "a logged reply stays within its bound");
  fuzz::check(is_valid_utf8(logged), "a logged reply is valid UTF-8");
  (void)openclaw_ws::GatewayEvent::read(std::move(*parsed));
  return 0;
}
