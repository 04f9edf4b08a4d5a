// The control interface for tests, under "/__control/" on the stand-in's own port.
import { checkRule } from "./faults.mjs";
import { parseObject, readBody, sendJson } from "./http.mjs";

export function createControl({ record, links, rest, faults }) {
  const actions = {
    "POST /__control/clear": () => {
      record.clear();
      return { cleared: true };
    },
    "POST /__control/push": (b) => links.push(b),
    "POST /__control/close": (b) => links.close(b),
    "POST /__control/handshake": (b) => links.setHandshake(b),
    "POST /__control/silent": (b) => (typeof b.on === "boolean" ? links.setSilent(b.on) : { error: "on is true or false" }),
    "POST /__control/fault": (b) => {
      const checked = checkRule(b);
      return checked.error ? checked : { rules: faults.add(checked.rule) };
    },
    "POST /__control/revoke": () => rest.revokeTokens(),
    "POST /__control/settings": (b) => rest.setSettings(b),
    "POST /__control/reset": () => {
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
    if (req.method === "GET" && url.pathname === "/__control/record") {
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
