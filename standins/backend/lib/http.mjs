// Small helpers of the REST calls and the control interface. REST replies carry CORS headers,
// so these writers take extra headers.

// The body as text, or null when it is over the shared 1 MiB limit.
export { readBody } from "../../gateway/lib/control.mjs";

// An empty body reads as {}; anything but a JSON object is refused.
export function parseObject(text) {
  if (text.trim() === "") return { ok: true, value: {} };
  try {
    const value = JSON.parse(text);
    if (value && typeof value === "object" && !Array.isArray(value)) return { ok: true, value };
  } catch {
    // refused below
  }
  return { ok: false };
}

export function sendJson(res, status, value, headers = {}) {
  const body = JSON.stringify(value);
  res.writeHead(status, { ...headers, "content-type": "application/json; charset=utf-8", "content-length": Buffer.byteLength(body) });
  res.end(body);
}

export function sendRaw(res, status, body, headers = {}) {
  res.writeHead(status, { ...headers, "content-length": Buffer.byteLength(body) });
  res.end(body);
}
