#!/usr/bin/env node
// Stand-in for the Feishu open platform's tenant-access-token request: known credentials get a
// token, an unknown app id 10003, a wrong secret 10004; switches force other codes, charsets and
// delays. Plain HTTP on 127.0.0.1. `node server.mjs [--port N]`; README.md lists the switches.
import crypto from "node:crypto";
import http from "node:http";

import { handleControl, listen, liveSwitches, portFrom, readBody, recorder, sendJson } from "../gateway/lib/control.mjs";

const TOKEN_PATH = "/open-apis/auth/v3/tenant_access_token/internal";
const SWITCHES = ["APP_ID", "APP_SECRET", "TENANT_NAME", "CODE", "MSG", "BODY", "STATUS", "CHARSET", "DELAY_MS"];

const env = process.env;
const port = portFrom(process.argv, env.FEISHU_STANDIN_PORT, 18092);
const sw = liveSwitches("FEISHU_STANDIN_", env, SWITCHES);
const record = recorder(env.FEISHU_STANDIN_RECORD ?? "");
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
let requests = 0;

// GBK has no encoder in Node; invert its decoder once, on first use.
let gbkTable = null;
function gbkEncode(text) {
  if (!gbkTable) {
    gbkTable = new Map();
    const decoder = new TextDecoder("gbk");
    for (let lead = 0x81; lead <= 0xfe; lead++) {
      for (let trail = 0x40; trail <= 0xfe; trail++) {
        if (trail === 0x7f) continue;
        const ch = decoder.decode(Uint8Array.of(lead, trail));
        if (ch.length === 1 && ch !== "\ufffd" && !gbkTable.has(ch)) gbkTable.set(ch, [lead, trail]);
      }
    }
  }
  const bytes = [];
  for (const ch of text) {
    if (ch.codePointAt(0) < 0x80) bytes.push(ch.codePointAt(0));
    else bytes.push(...(gbkTable.get(ch) ?? [0x3f]));
  }
  return Buffer.from(bytes);
}

const CHARSETS = {
  "utf-8": ["application/json; charset=utf-8", (t) => Buffer.from(t, "utf8")],
  none: ["application/json", (t) => Buffer.from(t, "utf8")],
  gbk: ["application/json; charset=gbk", gbkEncode],
  "iso-8859-1": ["application/json; charset=iso-8859-1", (t) => Buffer.from([...t].map((c) => (c.codePointAt(0) < 0x100 ? c.codePointAt(0) : 0x3f)))],
};

// The reply's JSON text for one token request.
function replyText(body) {
  if (sw.get("BODY")) return sw.get("BODY");
  let appId;
  let appSecret;
  try {
    ({ app_id: appId, app_secret: appSecret } = JSON.parse(body) ?? {});
  } catch {
    return JSON.stringify({ code: 9499, msg: "Bad Request: body is not JSON" });
  }
  let code = appId !== (sw.get("APP_ID") || "cli_standin") ? 10003 : appSecret !== (sw.get("APP_SECRET") || "standin-app-secret") ? 10004 : 0;
  // Built by hand so that a forced `code` goes out exactly as the switch writes it.
  const forced = sw.get("CODE").trim();
  let codeText = String(code);
  if (forced === "missing") codeText = null;
  else if (forced !== "") {
    codeText = forced;
    code = Number(forced);
  }
  const msg = sw.get("MSG") || ({ 0: "ok", 10003: "invalid param: app_id", 10004: "invalid param: app_secret" }[code] ?? "stand-in forced error");
  const fields = codeText === null ? [] : [`"code":${codeText}`];
  if (msg !== "missing") fields.push(`"msg":${JSON.stringify(msg)}`);
  if (code === 0) {
    fields.push(`"tenant_access_token":${JSON.stringify(`t-${crypto.randomBytes(16).toString("hex")}`)}`, '"expire":7200');
    fields.push(`"tenant_name":${JSON.stringify(sw.get("TENANT_NAME") || "飞书测试租户")}`);
  }
  return `{${fields.join(",")}}`;
}

const server = http.createServer(async (req, res) => {
  const control = { switches: sw, state: () => ({ pid: process.pid, requests }) };
  if (await handleControl(req, res, control)) return;
  const url = new URL(req.url ?? "/", "http://standin");
  const body = (await readBody(req)) ?? "";
  let json = null;
  try {
    json = JSON.parse(body);
  } catch {
    // recorded as text only
  }
  record({ kind: "request", method: req.method, url: req.url, contentType: req.headers["content-type"] ?? null, body, json });
  if (req.method !== "POST" || url.pathname !== TOKEN_PATH) return sendJson(res, 404, { code: 404, msg: `no such endpoint: ${req.method} ${url.pathname}` });
  requests += 1;
  const delay = sw.num("DELAY_MS");
  if (delay > 0) await sleep(delay);
  const [contentType, encode] = CHARSETS[sw.get("CHARSET") || "utf-8"] ?? CHARSETS["utf-8"];
  const bytes = encode(replyText(body));
  const forcedStatus = Number(sw.get("STATUS"));
  const status = Number.isInteger(forcedStatus) && forcedStatus >= 100 && forcedStatus <= 599 ? forcedStatus : 200;
  res.writeHead(status, { "content-type": contentType, "content-length": bytes.length });
  res.end(bytes);
});

await listen(server, port, "feishu-standin");
