#pragma once
// What one sign-in's remote link runs: its backend link client and its callback server, kept so
// that sign-out can end them. The guard keeps overlapping `init_client` calls to one link.
#include <memory>
#include <mutex>

#include "common/async_sync.hpp"
#include "server/listener.hpp"
#include "websocket/client.hpp"

namespace brontal::server {

struct RemoteLinkState {
  AsyncMutex init_guard;
  std::mutex m;
  std::shared_ptr<websocket::WebSocketClient> client;
  std::shared_ptr<CallbackServer> callback_server;
};

}  // namespace brontal::server
