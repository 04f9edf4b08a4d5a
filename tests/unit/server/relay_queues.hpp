#pragma once
// The two queues a callback server relays into, with the receiving ends a test reads, and a
// fixture that holds them with the run time they need.
#include <gtest/gtest.h>

#include "server/callback.hpp"
#include "support/log_capture.hpp"

namespace brontal::server::test {

struct RelayQueues {
  websocket::LoopQueue::Receiver backend_rx;
  FrontendQueue::Receiver frontend_rx;

  // Fresh queues (the old ones close); the server's senders are their only ones.
  ServerState senders(Runtime& rt) {
    auto [btx, brx] = websocket::LoopQueue::make(rt.executor());
    auto [ftx, frx] = FrontendQueue::make(rt.executor());
    backend_rx = std::move(brx);
    frontend_rx = std::move(frx);
    return ServerState{websocket::OutboundSender(std::move(btx)), std::move(ftx)};
  }
};

class RelayTest : public ::testing::Test {
 protected:
  explicit RelayTest(unsigned workers) : rt(workers, 1) {}
  void SetUp() override { Runtime::set_current(&rt); }
  void TearDown() override { Runtime::set_current(nullptr); }

  brontal::test::LogCapture logs;
  Runtime rt;
  // After the run time, so the queues go before it.
  RelayQueues relay;
  websocket::LoopQueue::Receiver& backend_rx = relay.backend_rx;
  FrontendQueue::Receiver& frontend_rx = relay.frontend_rx;
};

}  // namespace brontal::server::test
