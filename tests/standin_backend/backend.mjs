// Starts the staged backend stand-in for a test and talks to it as the app and a test would.
import { spawn } from "node:child_process";
import path from "node:path";
import { after } from "node:test";

export const standinDir = process.env.BRONTAL_BACKEND_STANDIN_DIR;
export const { WebSocket } = await import(path.join(standinDir, "node_modules", "ws", "wrapper.mjs"));

const children = [];
after(() => children.forEach((c) => c.kill("SIGKILL")));

// Resolves once the stand-in says where it listens.
export function waitForListening(child) {
  let out = "";
  return new Promise((resolve, reject) => {
    child.stdout.on("data", (d) => {
      out += d.toString();
      const m = out.match(/listening on http:\/\/127\.0\.0\.1:(\d+) \(pid (\d+)/);
      if (m) resolve({ port: Number(m[1]), pid: Number(m[2]), output: () => out });
    });
    child.on("exit", (code) => reject(new Error(`stand-in exited (${code}): ${out}`)));
  });
}

export async function startBackend(args = ["--port", "0"]) {
  const child = spawn(process.execPath, [path.join(standinDir, "server.mjs"), ...args], { stdio: ["ignore", "pipe", "inherit"] });
  children.push(child);
  const { port, output } = await waitForListening(child);
  const base = `http://127.0.0.1:${port}`;

  const control = async (name, body = {}) => {
    const res = await fetch(`${base}/__control/${name}`, { method: "POST", body: JSON.stringify(body) });
    return { status: res.status, body: await res.json() };
  };
  const record = async (kind = "") => (await (await fetch(`${base}/__control/record?kind=${kind}`)).json()).entries;

  // A REST call as the interface makes it: JSON body, optional bearer token and headers.
  const call = async (method, route, { token, body, headers = {}, prefix = "/api/v1" } = {}) => {
    const h = { ...headers };
    if (body !== undefined) h["Content-Type"] = "application/json";
    if (token) h.Authorization = `Bearer ${token}`;
    const res = await fetch(`${base}${prefix}${route}`, { method, headers: h, body: body === undefined ? undefined : JSON.stringify(body) });
    const text = await res.text();
    let json;
    try {
      json = JSON.parse(text);
    } catch {
      json = undefined;
    }
    return { status: res.status, headers: res.headers, text, json };
  };

  const signIn = async (phone = "13800000000", prefix = "/api/v1") =>
    (await call("POST", "/auth/verify-login", { body: { phone, code: "123456" }, prefix })).json;

  return { child, port, base, output, control, record, call, signIn };
}

// Polls until `pred` holds, so tests wait for the stand-in's record without fixed sleeps.
export async function until(pred, ms = 3000) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await pred();
    if (v) return v;
    if (Date.now() > end) throw new Error("timed out waiting");
    await new Promise((r) => setTimeout(r, 20));
  }
}
