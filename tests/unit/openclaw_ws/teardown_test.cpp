#include <gtest/gtest.h>

#include "openclaw_ws/client.hpp"
#include "support/temp_home.hpp"

namespace brontal::openclaw_ws {
namespace {

using namespace std::chrono_literals;

// The process may end while the client still tries to connect: the run time must go
// down cleanly with the connection task and the event queue still alive.
TEST(ClientTeardown, RunTimeEndsWhileTheTaskWaits) {
  test::TempHome home;
  auto rt = std::make_unique<Runtime>(2, 1);
  {
    auto [tx, rx] = UnboundedQueue<GatewayEvent>::make(rt->executor());
    auto client = OpenClawWebSocketClient::create(rt->executor(), "ws://127.0.0.1:1", fixed_token(""), std::move(tx));
    client->connect();
    std::this_thread::sleep_for(200ms);
  }
  rt.reset();
  SUCCEED();
}

}  // namespace
}  // namespace brontal::openclaw_ws

#include "openclaw_ws/ws_state.hpp"
#include "support/recording_backend.hpp"
#include "support/run_task.hpp"

namespace brontal::openclaw_ws {
namespace {

TEST(ClientTeardown, RunTimeEndsWithTheSlotStillHoldingAClient) {
  test::TempHome home;
  test::RecordingBackend backend;
  auto rt = std::make_unique<Runtime>(2, 1);
  {
    OpenClawWsState state(ClientConfig{"ws://127.0.0.1:1", {}});
    state.set_app_handle(test::make_test_handle(backend));
    EXPECT_FALSE(test::run_on(*rt, state.ensure_initialized()));
  }
  rt.reset();
  SUCCEED();
}

}  // namespace
}  // namespace brontal::openclaw_ws
