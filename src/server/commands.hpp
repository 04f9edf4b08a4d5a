#pragma once
// `init_client` and `cleanup_client`: the sign-in's remote link, started and ended.
#include <cstdint>
#include <string>

#include "common/record.hpp"
#include "core/dispatcher.hpp"

namespace brontal::server {

// The sign-in that `init_client` records; all four keys are required.
struct InitParams {
  std::uint64_t user_id = 0;
  std::uint64_t device_id = 0;
  std::string token;
  std::string gateway_url;
  static constexpr auto fields =
      record::table("InitParams", record::field("user_id", &InitParams::user_id),
                    record::field("device_id", &InitParams::device_id), record::field("token", &InitParams::token),
                    record::field("gateway_url", &InitParams::gateway_url));
};

struct InitClientArgs {
  InitParams params;
  static constexpr auto fields = record::table("InitClientArgs", record::field("params", &InitClientArgs::params));
};

void register_commands(core::Dispatcher& d);

}  // namespace brontal::server
