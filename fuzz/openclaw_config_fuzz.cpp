// ".openclaw.json" as its readers take it from disk: the gateway token and the model selection.
#include "common/strings.hpp"
#include "fuzz/fuzz_support.hpp"
#include "openclaw/config.hpp"
#include "openclaw/model_settings.hpp"

using namespace brontal;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto path = fuzz::put_input_file(openclaw::openclaw_config_path, data, size);
  auto token = openclaw::read_gateway_auth_token_from_config(path);
  if (token) fuzz::check(!token->empty() && *token == trim(*token), "a token read is trimmed and not empty");
  (void)openclaw::read_openclaw_config_json(path);
  (void)openclaw::read_user_model_config();
  return 0;
}
