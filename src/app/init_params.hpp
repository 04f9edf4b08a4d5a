#pragma once
#include <cstdint>
#include <string>

#include "common/json.hpp"
#include "common/result.hpp"

namespace brontal::app {

// The sign-in that `init_client` records; all four keys are required.
struct InitParams {
  std::uint64_t user_id = 0;
  std::uint64_t device_id = 0;
  std::string token;
  std::string gateway_url;
};

Result<InitParams> decode_init_params(const json& value);

}  // namespace brontal::app
