/*
 * Turns a gateway response into the result for its waiting request, moving the payload or the
 * message out of the response.
 */
#include "openclaw_ws/pending_requests.hpp"

#include <spdlog/spdlog.h>

#include "common/strings.hpp"

namespace brontal::openclaw_ws {

Result<json> response_outcome(GatewayResponse&& response) {
  if (response.ok) return response.payload ? std::move(*response.payload) : json(nullptr);
  std::string message = response.error ? std::move(response.error->message) : std::string("Unknown error");
  // Only the log line is escaped; the waiter gets the message as it was sent.
  spdlog::warn("Response error: {}", escape_control_chars(message));
  return fail(std::move(message));
}

}  // namespace brontal::openclaw_ws
