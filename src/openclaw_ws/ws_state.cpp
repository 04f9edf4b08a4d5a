/*
 * Creates the gateway client on first use, connects it and waits for the link to come up.
 * `ensure_initialized` either waits on the client in the slot or, under `create_m`, makes one and
 * starts the forwarder that carries its events to the page. The application handle must be set
 * before that first creation. The two plain mutexes guard only the pointer and the handle and are
 * not held across a `co_await`; `create_m` is the one that may be.
 */
#include "openclaw_ws/ws_state.hpp"

#include <mutex>

#include <spdlog/spdlog.h>

#include "common/async_sync.hpp"
#include "core/paths.hpp"
#include "openclaw/config.hpp"
#include "openclaw/gateway_protocol.hpp"
#include "openclaw_ws/forwarder.hpp"

namespace brontal::openclaw_ws {

using namespace std::chrono_literals;

struct OpenClawWsState::Impl {
  explicit Impl(ClientConfig c) : config(std::move(c)) {}
  const ClientConfig config;
  mutable std::mutex client_m;
  std::shared_ptr<OpenClawWebSocketClient> client;
  mutable std::mutex handle_m;
  // Weak, because a strong handle here would have the application and this state keep each other
  // alive.
  core::WeakAppHandle handle;  // the application holds this state
  // Serialises creation, so concurrent first uses share one client.
  AsyncMutex create_m;
};

namespace {

// The gateway token of ".openclaw.json" as it stands: its token, else its password, else empty.
// Read at every attempt, so a token written after the client was made is the one it sends.
std::string read_gateway_token() {
  auto auth = openclaw::read_gateway_auth(
      openclaw::read_openclaw_config_json(core::product_data_dir() / openclaw::gateway::kConfigFileName));
  return auth.token ? *auth.token : auth.password.value_or("");
}

// Looks once right away, then 30 times at 100 ms steps, so it gives up after about 3 s. The
// by-value pointer keeps the client alive while this coroutine sleeps, even if the slot is
// emptied.
Task<bool> wait_connected(std::shared_ptr<OpenClawWebSocketClient> client) {
  if (client->get_status().connected) co_return true;
  for (int check = 1; check <= 30; ++check) {
    co_await sleep_for(100ms);
    if (client->get_status().connected) co_return true;
  }
  co_return false;
}

}  // namespace

OpenClawWsState::OpenClawWsState(ClientConfig config) : impl_(std::make_unique<Impl>(std::move(config))) {}
OpenClawWsState::~OpenClawWsState() = default;

std::shared_ptr<OpenClawWebSocketClient> OpenClawWsState::get_client() const {
  std::lock_guard lk(impl_->client_m);
  return impl_->client;
}

void OpenClawWsState::set_app_handle(core::AppHandle handle) {
  std::lock_guard lk(impl_->handle_m);
  impl_->handle = handle.weak();
}

void OpenClawWsState::clear_client() {
  std::lock_guard lk(impl_->client_m);
  impl_->client.reset();
}

AsyncResult<void> OpenClawWsState::ensure_initialized() {
  Impl& s = *impl_;
  if (auto existing = get_client()) {
    if (co_await wait_connected(existing)) co_return Result<void>{};
    co_return fail("OpenClaw not connected");
  }

  auto creating = co_await s.create_m.lock();
  // Someone else may have created it while we waited for the lock.
  if (auto existing = get_client()) {
    // Released before the wait, so that other callers need not queue behind it for up to 3 s.
    creating.release();
    if (co_await wait_connected(existing)) co_return Result<void>{};
    co_return fail("OpenClaw not connected");
  }

  core::AppHandle handle;
  {
    std::lock_guard lk(s.handle_m);
    handle = s.handle.lock();
  }
  // Checked before anything is created, so a failure here leaves the slot empty and a later call
  // can try again.
  if (!handle) co_return fail("App handle not set");

  // The client and the forwarder get the executor of the caller that creates them, not of those
  // who come later.
  auto ex = co_await asio::this_coro::executor;
  auto [event_tx, event_rx] = UnboundedQueue<GatewayEvent>::make(ex);
  auto client =
      OpenClawWebSocketClient::create(ex, s.config.url, &read_gateway_token, std::move(event_tx), s.config.options);
  {
    std::lock_guard lk(s.client_m);
    // Stored before `connect`, so callers that arrive from now on find this client and wait for it
    // instead of making another.
    s.client = client;
  }
  client->connect();
  // Events that arrive before the forwarder runs wait in the unbounded queue.
  start_event_forwarder(ex, handle, std::move(event_rx));
  creating.release();

  for (int check = 1; check <= 30; ++check) {
    co_await sleep_for(100ms);
    // Reads the slot again on each pass: if `clear_client` empties it meanwhile, the old client no
    // longer counts and the wait runs on to the timeout.
    auto current = get_client();
    if (current && current->get_status().connected) co_return Result<void>{};
    if (check == 1 || check == 10 || check == 20 || check == 30)
      spdlog::info("[ws] Waiting for connection... ({}/30)", check);
  }
  // The client stays in the slot after a timeout, so the next call waits for it rather than
  // creating a second one.
  co_return fail("OpenClaw connection timeout");
}

}  // namespace brontal::openclaw_ws
