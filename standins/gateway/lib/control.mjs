// What every stand-in shares: switches a test can change while the stand-in runs, the record
// file, and the small HTTP control interface under "/standin/" on the stand-in's own port.
// The Weixin and Feishu stand-ins import this file from here.
import fs from "node:fs";

// Switch NAME starts as the environment's PREFIX + NAME ("" when unset); the control interface
// can set it to another text, or back to its start value with null.
export function liveSwitches(prefix, env, names) {
  const overrides = new Map();
  const get = (name) => (overrides.has(name) ? overrides.get(name) : env[prefix + name] ?? "");
  return {
    get,
    num(name) {
      const n = Number(get(name));
      return Number.isFinite(n) && n > 0 ? n : 0;
    },
    // Returns an error text, or null once every change is applied; a bad change applies none.
    apply(changes) {
      if (!changes || typeof changes !== "object" || Array.isArray(changes)) return "switches must be a JSON object";
      for (const [name, value] of Object.entries(changes)) {
        if (!names.includes(name)) return `unknown switch: ${name}`;
        if (value !== null && typeof value !== "string") return `switch ${name} takes a text or null`;
      }
      for (const [name, value] of Object.entries(changes)) {
        if (value === null) overrides.delete(name);
        else overrides.set(name, value);
      }
      return null;
    },
    snapshot: () => Object.fromEntries(names.map((n) => [n, get(n)])),
  };
}

// One JSON line per entry. The file is created 0600: entries carry tokens and secrets as received.
export function recorder(file) {
  return (entry) => {
    if (!file) return;
    try {
      fs.appendFileSync(file, JSON.stringify({ ts: Date.now(), ...entry }) + "\n", { mode: 0o600 });
    } catch {
      // recording is best effort
    }
  };
}

export function sendJson(res, status, value) {
  const body = JSON.stringify(value);
  res.writeHead(status, { "content-type": "application/json; charset=utf-8", "content-length": Buffer.byteLength(body) });
  res.end(body);
}

const BODY_LIMIT = 1 << 20;

// The request body as text; null when it is larger than the limit.
export function readBody(req) {
  return new Promise((resolve) => {
    const chunks = [];
    let size = 0;
    req.on("data", (chunk) => {
      size += chunk.length;
      if (size <= BODY_LIMIT) chunks.push(chunk);
    });
    req.on("end", () => resolve(size > BODY_LIMIT ? null : Buffer.concat(chunks).toString("utf8")));
    req.on("error", () => resolve(null));
  });
}

// Answers the control interface: "GET /standin/state" (state() plus the switches),
// "POST /standin/switches" and the stand-in's own `routes` ({"METHOD /path": async (body) =>
// [status, value]}, body already read as JSON; {} when empty). False when the path is not ours.
export async function handleControl(req, res, { switches, state, routes = {} }) {
  const url = new URL(req.url ?? "/", "http://standin");
  if (!url.pathname.startsWith("/standin/")) return false;
  const route = `${req.method} ${url.pathname}`;
  if (route === "GET /standin/state") {
    sendJson(res, 200, { ...state(), switches: switches.snapshot() });
    return true;
  }
  const handler = route === "POST /standin/switches"
    ? async (body) => {
        const error = switches.apply(body);
        return error ? [400, { error }] : [200, { switches: switches.snapshot() }];
      }
    : Object.hasOwn(routes, route) ? routes[route] : null;
  if (!handler) {
    sendJson(res, 404, { error: `no control route ${route}` });
    return true;
  }
  const text = await readBody(req);
  if (text === null) {
    sendJson(res, 413, { error: "body too large" });
    return true;
  }
  let body = {};
  if (text.trim() !== "") {
    try {
      body = JSON.parse(text);
    } catch (e) {
      sendJson(res, 400, { error: `body is not JSON: ${e.message}` });
      return true;
    }
  }
  try {
    const [status, value] = await handler(body);
    sendJson(res, status, value);
  } catch (e) {
    sendJson(res, 500, { error: e && e.message ? e.message : String(e) });
  }
  return true;
}

// Listens on 127.0.0.1 and prints "listening on http://127.0.0.1:PORT" for whoever started us.
export function listen(server, port, name) {
  return new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(port, "127.0.0.1", () => {
      const actual = server.address().port;
      process.stdout.write(`[${name}] listening on http://127.0.0.1:${actual}\n`);
      resolve(actual);
    });
  });
}

// `--port N` from the command line, else the environment's value, else the default; a bad
// value ends the process with status 64.
export function portFrom(argv, envValue, fallback) {
  const i = argv.indexOf("--port");
  const text = i >= 0 ? argv[i + 1] : envValue;
  if (text === undefined || text === "") return fallback;
  const port = Number(text);
  if (Number.isInteger(port) && port >= 0 && port <= 65535) return port;
  process.stderr.write("invalid --port\n");
  process.exit(64);
}
