#pragma once
// The sign-in: what `init_client` takes and records, and the remote link it runs until
// `cleanup_client`. One registry entry holds it all.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "common/async_sync.hpp"
#include "common/json.hpp"
#include "common/record.hpp"
#include "server/listener.hpp"
#include "websocket/client.hpp"

namespace brontal::server {

// The sign-in as the interface passes it; all four keys are required.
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

// The recorded sign-in; nothing reads it back, its presence is what counts.
struct AppState {
  InitParams sign_in;
  std::uint16_t callback_port = kCallbackPort;
};

struct AppStateWrapper {
  // Held through `init_client`'s checks and `cleanup_client`, so overlapping calls start one link.
  AsyncMutex init_guard;
  // For a test or a write only, never across a wait.
  std::mutex mutex;
  std::optional<AppState> state;
  // What the recorded sign-in runs; ended at sign-out.
  std::shared_ptr<websocket::WebSocketClient> client;
  std::shared_ptr<CallbackServer> callback_server;
};

// {"status":"connected","message":"Client is initialized"} while a sign-in is recorded.
json get_connection_status(AppStateWrapper& wrapper);

}  // namespace brontal::server
