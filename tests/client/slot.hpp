#pragma once
// Ends a test's gateway client slot before its run time goes: the client is disconnected and
// dropped, and its last callbacks are given time to run.
#include <chrono>
#include <optional>
#include <thread>

#include "openclaw_ws/ws_state.hpp"

namespace brontal::test {

inline void end_slot(std::optional<openclaw_ws::OpenClawWsState>& slot) {
  if (slot) {
    if (auto c = slot->get_client()) c->disconnect();
    slot->clear_client();
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
}

}  // namespace brontal::test
