/*
 * Fetches the configuration in steps that depend on each other: connect, take the client, request,
 * parse. The first failure ends the call with its error, and no step is retried.
 */
#include "security/config_snapshot_load.hpp"

#include "openclaw/gateway_protocol.hpp"
#include "openclaw_ws/client.hpp"

namespace brontal::security {

AsyncResult<OpenClawConfigSnapshot> load_openclaw_config_snapshot(openclaw_ws::OpenClawWsState& state) {
  if (auto ready = co_await state.ensure_initialized(); !ready) co_return fail(ready.error());
  auto client = state.get_client();
  // Checked apart from readiness, because the client is fetched separately and may be null.
  if (!client) co_return fail("OpenClaw WebSocket not initialized");
  auto payload = co_await client->request(openclaw::gateway::kMethodConfigGet, json::object());
  if (!payload) co_return fail(payload.error());
  co_return parse_config_get_payload(*payload);
}

}  // namespace brontal::security
