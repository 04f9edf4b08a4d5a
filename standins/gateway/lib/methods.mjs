// Gateway methods of the stand-in. The server (server.mjs) owns the link and the handshake;
// this module answers requests of connected operator clients.
//
// createMethods(ctx) -> { [method]: async (params, conn) => payload }
//   ctx:  { env, stateDir, record(entry), broadcast(event, payload) }
//   conn: { id, clientId, role, deviceId, send(frame), close(code, reason) }
//   A handler throws { code, message } to answer with an error; a promise that never
//   settles leaves the request unanswered.
export function createMethods(_ctx) {
  return {};
}

// Started once the gateway listens; for pushes and other extras that need no request.
export async function startExtras(_ctx) {}
