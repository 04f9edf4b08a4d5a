#pragma once
// The shared slot of the one operator client of the local gateway and the application handle.
#include <memory>
#include <optional>
#include <string>

#include "common/runtime.hpp"
#include "core/app_handle.hpp"
#include "openclaw/gateway_protocol.hpp"
#include "openclaw_ws/client.hpp"

namespace brontal::openclaw_ws {

// What every client of this slot is made with: the gateway's own address by default.
struct ClientConfig {
  std::string url = openclaw::gateway::kWsUrl;
  ClientOptions options;
};

class OpenClawWsState {
 public:
  explicit OpenClawWsState(ClientConfig config = {});
  ~OpenClawWsState();

  // A new shared reference to the client, or none when the slot is empty.
  std::shared_ptr<OpenClawWebSocketClient> get_client() const;
  void set_app_handle(core::AppHandle handle);
  // Creates and connects the client on first use, or waits for an existing one to connect.
  AsyncResult<void> ensure_initialized();
  // Empties the client slot (sign-out, after `disconnect`).
  void clear_client();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace brontal::openclaw_ws
