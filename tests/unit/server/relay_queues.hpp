#pragma once
// The two queues a callback server relays into, with the receiving ends a test reads.
#include "server/callback.hpp"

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

}  // namespace brontal::server::test
