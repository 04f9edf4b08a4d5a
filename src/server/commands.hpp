#pragma once
// `init_client`, `cleanup_client` and `get_connection_status`: the sign-in's remote link, started,
// ended and reported.
#include "common/record.hpp"
#include "core/dispatcher.hpp"
#include "server/app_state.hpp"

namespace brontal::server {

struct InitClientArgs {
  InitParams params;
  static constexpr auto fields = record::table("InitClientArgs", record::field("params", &InitClientArgs::params));
};

void register_commands(core::Dispatcher& d);

}  // namespace brontal::server
