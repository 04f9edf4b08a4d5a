#pragma once
// The two queues a callback server relays into, with the receiving ends a test reads, and a
// fixture that holds them with the run time they need.
#include <memory>

#include <gtest/gtest.h>

#include "server/callback.hpp"
#include "support/log_capture.hpp"

namespace brontal::server::test {

struct RelayQueues {
  std::shared_ptr<websocket::OutboundQueue> backend;
  FrontendQueue::Receiver frontend_rx;

  // Fresh queues; the server's senders are their only ones.
  ServerState senders(Runtime& rt, std::size_t backend_limit = websocket::OutboundQueue::kDefaultByteLimit) {
    backend = std::make_shared<websocket::OutboundQueue>(rt.executor(), backend_limit);
    auto [ftx, frx] = FrontendQueue::make(rt.executor());
    frontend_rx = std::move(frx);
    return ServerState{websocket::OutboundSender(backend), std::move(ftx)};
  }
  // Whether nothing but the test holds the backend queue any more.
  bool backend_released() const { return backend.use_count() == 1; }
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
  std::shared_ptr<websocket::OutboundQueue>& backend = relay.backend;
  FrontendQueue::Receiver& frontend_rx = relay.frontend_rx;
};

}  // namespace brontal::server::test
