// Starts the staged backend stand-in for a test and talks to it as the app and a test would.
import path from "node:path";
import { control, startProcess } from "../support/standins.mjs";

export const backendDir = process.env.BRONTAL_BACKEND_STANDIN_DIR;
export const { WebSocket } = await import(path.join(backendDir, "node_modules", "ws", "wrapper.mjs"));

export async function startBackend(args = ["--port", "0"]) {
  const proc = await startProcess(path.join(backendDir, "server.mjs"), args, {});
  const base = `http://127.0.0.1:${proc.port}`;
  const ctl = async (name, body = {}) => control(proc.port, `/standin/${name}`, body);
  const record = async (kind = "") => (await control(proc.port, `/standin/record?kind=${kind}`)).body.entries;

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

  return { ...proc, base, control: ctl, record, call, signIn };
}
