#pragma once
// The shared slot of the one operator client of the local gateway and the application handle.
#include <memory>
#include <optional>
#include <string>

#include "common/runtime.hpp"
#include "core/app_handle.hpp"

namespace brontal::openclaw_ws {

class OpenClawWebSocketClient;
struct ClientOptions;

class OpenClawWsState {
 public:
  OpenClawWsState();
  ~OpenClawWsState();

  // A new shared reference to the client, or none when the slot is empty.
  std::shared_ptr<OpenClawWebSocketClient> get_client() const;
  void set_app_handle(core::AppHandle handle);
  // Creates and connects the client on first use, or waits for an existing one to connect.
  AsyncResult<void> ensure_initialized();
  // Empties the client slot (sign-out, after `disconnect`).
  void clear_client();

  // For tests and benchmarks: the address and waits given to clients created from now on.
  void set_client_config_for_test(std::string url, const ClientOptions& options);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace brontal::openclaw_ws
