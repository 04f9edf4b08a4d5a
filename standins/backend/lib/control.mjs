// The control interface for tests, under "/standin/" on the stand-in's own port.
import { checkRule } from "./faults.mjs";
import { parseObject, readBody, sendJson } from "./http.mjs";

export function createControl({ record, links, rest, faults }) {
  const actions = {
    "POST /standin/clear": () => {
      record.clear();
      return { cleared: true };
    },
    "POST /standin/push": (b) => links.push(b),
    "POST /standin/close": (b) => links.close(b),
    "POST /standin/hostile": (b) => links.hostile(b),
    "POST /standin/handshake": (b) => links.setHandshake(b),
    "POST /standin/silent": (b) => (typeof b.on === "boolean" ? links.setSilent(b.on) : { error: "on is true or false" }),
    "POST /standin/worker": (b) => links.setWorker(b),
    "POST /standin/fault": (b) => {
      const checked = checkRule(b);
      return checked.error ? checked : { rules: faults.add(checked.rule) };
    },
    "POST /standin/revoke": () => rest.revokeTokens(),
    "POST /standin/settings": (b) => rest.setSettings(b),
    "POST /standin/reset": () => {
      record.clear();
      links.reset();
      faults.reset();
      rest.reset();
      return { reset: true };
    },
  };

  return async function handle(req, res) {
    // A web page must not drive the stand-in: browsers always send an Origin, test clients don't.
    if (req.headers.origin !== undefined) return sendJson(res, 403, { error: "control requests carry no Origin" });
    const url = new URL(req.url, "http://standin.invalid");
    if (req.method === "GET" && url.pathname === "/standin/record") {
      const kinds = (url.searchParams.get("kind") ?? "").split(",").filter(Boolean);
      const since = Number(url.searchParams.get("since") ?? 0) || 0;
      return sendJson(res, 200, { entries: record.list({ kinds, since }) });
    }
    const action = actions[`${req.method} ${url.pathname}`];
    if (!action) return sendJson(res, 404, { error: "unknown control call" });
    const body = await readBody(req);
    const parsed = body === null ? { ok: false } : parseObject(body);
    if (!parsed.ok) return sendJson(res, 400, { error: "the body is a JSON object" });
    const out = action(parsed.value);
    sendJson(res, out.error ? 400 : 200, out);
  };
}
