// Local approval of a pending pairing request; runs in its own process.
import { approveRequest, stateDirFrom } from "../../lib/state.mjs";

export async function approveDevicePairing(requestId, options = {}) {
  const env = process.env;
  const callerScopes = Array.isArray(options.callerScopes) ? options.callerScopes : [];
  if (env.OPENCLAW_STANDIN_APPROVAL === "forbidden" || !callerScopes.includes("operator.admin")) {
    return { status: "forbidden", missingScope: "operator.admin" };
  }
  if (env.OPENCLAW_STANDIN_APPROVAL === "hang") return new Promise(() => setInterval(() => {}, 1000));
  if (env.OPENCLAW_STANDIN_APPROVAL === "unknown") return null;
  const result = approveRequest(stateDirFrom(env), requestId);
  if (!result) return null;
  return { status: "approved", ...result };
}
