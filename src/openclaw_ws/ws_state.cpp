// Placeholder until the gateway client lands: no client can be created yet.
#include "openclaw_ws/ws_state.hpp"

#include <mutex>

namespace brontal::openclaw_ws {

class OpenClawWebSocketClient {};

struct OpenClawWsState::Impl {
  mutable std::mutex m;
  app::AppHandle handle;
};

OpenClawWsState::OpenClawWsState() : impl_(std::make_unique<Impl>()) {}
OpenClawWsState::~OpenClawWsState() = default;

std::shared_ptr<OpenClawWebSocketClient> OpenClawWsState::get_client() const { return nullptr; }
void OpenClawWsState::set_app_handle(app::AppHandle handle) {
  std::lock_guard lk(impl_->m);
  impl_->handle = std::move(handle);
}
AsyncResult<void> OpenClawWsState::ensure_initialized() { co_return fail("OpenClaw connection timeout"); }
void OpenClawWsState::clear_client() {}

}  // namespace brontal::openclaw_ws
