#pragma once
// The backend link record that several modules share through the state registry.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace brontal::core {

// The signed-in backend link record that `init_client` stores.
struct AppState {
  std::uint64_t user_id = 0;
  std::uint64_t device_id = 0;
  std::string token;
  std::string gateway_url;
  std::uint16_t callback_port = 0;
};

struct AppStateWrapper {
  std::mutex mutex;
  std::optional<AppState> state;
};

}  // namespace brontal::core
