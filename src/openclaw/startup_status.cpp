/*
 * Turns the bootstrap state into the page's JSON: a bare word, or for a failure an object holding
 * its message.
 */
#include "openclaw/startup_status.hpp"

namespace brontal::openclaw {

json OpenClawStartupStatus::to_json() const {
  switch (kind) {
    case Kind::NotStarted: return "NotStarted";
    case Kind::Starting: return "Starting";
    case Kind::Ready: return "Ready";
    case Kind::Failed: return json{{"Failed", message}};
  }
  return "NotStarted";
}

}  // namespace brontal::openclaw
