#!/usr/bin/env node
// Stand-in for the Weixin bot sign-in service: a QR code to scan, then its status, which reaches
// "confirmed" with the bot account after a number of polls. Plain HTTP on 127.0.0.1.
// `node server.mjs [--port N]`; README.md lists the switches and the control interface.
import crypto from "node:crypto";
import http from "node:http";

import { handleControl, listen, liveSwitches, portFrom, recorder, sendJson } from "../gateway/lib/control.mjs";

const SWITCHES = [
  "QR_REPLY", "QR_RET", "QR_CONTENT", "QR_BODY", "QRCODE_ID",
  "STATUS_REPLY", "STATUS_RET", "CONFIRM_AFTER", "BASEURL", "BOT_TOKEN", "BOT_ID", "USER_ID",
];
const BAD_GATEWAY_PAGE = "<html>\r\n<head><title>502 Bad Gateway</title></head>\r\n<body>\r\n<center><h1>502 Bad Gateway</h1></center>\r\n</body>\r\n</html>\r\n";

const env = process.env;
const port = portFrom(process.argv, env.WEIXIN_STANDIN_PORT, 18091);
const sw = liveSwitches("WEIXIN_STANDIN_", env, SWITCHES);
const record = recorder(env.WEIXIN_STANDIN_RECORD ?? "");
const codes = new Map(); // qrcode -> { qrcode, ordinal, polls, account }
let ordinal = 0;
let actualPort = 0;

// A switch holding a JSON literal (for `ret`: 0, 1, "0", 0.0, ...); the default when unset or bad.
function literal(name, fallback) {
  const text = sw.get(name).trim();
  if (text === "") return fallback;
  try {
    JSON.parse(text);
    return text;
  } catch {
    return fallback;
  }
}

function account(code) {
  return {
    baseurl: sw.get("BASEURL") || `http://127.0.0.1:${actualPort}`,
    bot_token: sw.get("BOT_TOKEN") || `wxbot-${crypto.randomBytes(12).toString("hex")}`,
    ilink_bot_id: sw.get("BOT_ID") || `standin-bot-${code.ordinal}@im.bot`,
    ilink_user_id: sw.get("USER_ID") || "standin-user@im.wechat",
  };
}

function qrcodeBody(query) {
  if (query.get("bot_type") !== "3") return JSON.stringify({ ret: -1, msg: `unsupported bot_type: ${query.get("bot_type")}` });
  if (sw.get("QR_BODY")) return sw.get("QR_BODY");
  const qrcode = sw.get("QRCODE_ID") || `qr-${crypto.randomBytes(8).toString("hex")}`;
  codes.set(qrcode, { qrcode, ordinal: ++ordinal, polls: 0, account: null });
  const content = sw.get("QR_CONTENT") || `https://standin.invalid/weixin/qr/${encodeURIComponent(qrcode)}`;
  // Built by hand so that `ret` goes out exactly as the switch writes it.
  return `{"ret":${literal("QR_RET", "0")},"qrcode":${JSON.stringify(qrcode)},"qrcode_img_content":${JSON.stringify(content)}}`;
}

function statusBody(query) {
  const ret = literal("STATUS_RET", "0");
  const code = codes.get(query.get("qrcode") ?? "");
  if (!code) return `{"ret":${ret},"status":"expired"}`;
  code.polls += 1;
  const after = sw.num("CONFIRM_AFTER") || 3;
  if (code.polls < after) return `{"ret":${ret},"status":${JSON.stringify(code.polls === after - 1 ? "scanned" : "waiting")}}`;
  code.account ??= account(code);
  const fields = Object.entries(code.account).map(([k, v]) => `,${JSON.stringify(k)}:${JSON.stringify(v)}`).join("");
  return `{"ret":${ret},"status":"confirmed"${fields}}`;
}

const ROUTES = {
  "/ilink/bot/get_bot_qrcode": ["QR_REPLY", qrcodeBody],
  "/ilink/bot/get_qrcode_status": ["STATUS_REPLY", statusBody],
};

const server = http.createServer(async (req, res) => {
  const control = { switches: sw, state: () => ({ pid: process.pid, codes: [...codes.values()] }) };
  if (await handleControl(req, res, control)) return;
  const url = new URL(req.url ?? "/", "http://standin");
  record({ kind: "request", method: req.method, url: req.url, path: url.pathname, query: Object.fromEntries(url.searchParams) });
  const route = req.method === "GET" ? ROUTES[url.pathname] : undefined;
  if (!route) return sendJson(res, 404, { ret: -1, msg: `no such endpoint: ${req.method} ${url.pathname}` });
  const [replySwitch, body] = route;
  const reply = sw.get(replySwitch) || "json";
  if (reply === "silent") return; // the request is never answered
  if (reply === "http502") {
    res.writeHead(502, { "content-type": "text/html" });
    return res.end(BAD_GATEWAY_PAGE);
  }
  const status = reply === "http500" ? 500 : 200;
  const text = status === 500 ? '{"ret":-1,"msg":"internal error"}' : body(url.searchParams);
  res.writeHead(status, { "content-type": "application/json", "content-length": Buffer.byteLength(text) });
  res.end(text);
});

actualPort = await listen(server, port, "weixin-standin");
