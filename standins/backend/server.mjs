#!/usr/bin/env node
// Entry of the backend stand-in: `node server.mjs [--host H] [--port N] [--exit-with-stdin]
// [--tls-cert FILE --tls-key FILE]`. REST under "/api/v1" and "/gateway/api/v1", the link on "/ws/connect" and the control
// interface under "/standin/", all on one loopback port (README.md lists every switch).
import fs from "node:fs";
import http from "node:http";
import https from "node:https";
import { parseArgs } from "node:util";
import { createControl } from "./lib/control.mjs";
import { createFaults } from "./lib/faults.mjs";
import { sendJson } from "./lib/http.mjs";
import { createLinks } from "./lib/link.mjs";
import { createRecord } from "./lib/record.mjs";
import { createRest, PREFIXES, SMS_CODE } from "./lib/rest.mjs";

// Nothing here checks who calls, so it only ever listens on this machine.
const LOOPBACK = /^(127\.\d{1,3}\.\d{1,3}\.\d{1,3}|::1|localhost)$/;

function usage(message) {
  process.stderr.write(`${message}\nusage: server.mjs [--host 127.0.0.1] [--port 18080] [--exit-with-stdin] [--tls-cert FILE --tls-key FILE]\n`);
  process.exit(64);
}

let args;
try {
  args = parseArgs({
    options: { host: { type: "string", default: "127.0.0.1" }, port: { type: "string", default: "18080" }, "exit-with-stdin": { type: "boolean" },
      "tls-cert": { type: "string" }, "tls-key": { type: "string" } },
  }).values;
} catch (err) {
  usage(err.message);
}
const port = /^\d+$/.test(args.port) ? Number(args.port) : -1;
if (port < 0 || port > 65535) usage("invalid --port");
if (!LOOPBACK.test(args.host)) usage("--host must be a loopback address");
if (!args["tls-cert"] !== !args["tls-key"]) usage("--tls-cert and --tls-key go together");
// With a certificate everything on the port, the link included, is served over TLS.
let tls = null;
if (args["tls-cert"]) {
  try {
    tls = { cert: fs.readFileSync(args["tls-cert"]), key: fs.readFileSync(args["tls-key"]) };
  } catch (err) {
    usage(`cannot read the TLS files: ${err.message}`);
  }
}

const log = (line) => process.stdout.write(`[backend] ${line}\n`);
const record = createRecord();
const faults = createFaults();
const links = createLinks({ record, log });
let server;
try {
  server = tls ? https.createServer(tls) : http.createServer();
} catch (err) {
  usage(`unusable TLS files: ${err.message}`);
}
const baseUrl = () => {
  const host = args.host.includes(":") ? `[${args.host}]` : args.host;
  return `${tls ? "https" : "http"}://${host}:${server.address().port}`;
};
const rest = createRest({ record, faults, links, log, baseUrl });
const control = createControl({ record, links, rest, faults });

server.on("request", (req, res) => {
  const path = req.url.split("?")[0];
  const prefix = PREFIXES.find((p) => path === p || path.startsWith(`${p}/`));
  const done = prefix ? rest.handle(req, res, prefix) : path.startsWith("/standin/") ? control(req, res) : sendJson(res, 404, { error: "not found" });
  Promise.resolve(done).catch((err) => {
    log(`request failed: ${err.message}`);
    if (!res.headersSent) sendJson(res, 500, { error: "stand-in failure" });
    else res.destroy();
  });
});
server.on("upgrade", (req, socket, head) => links.upgrade(req, socket, head));

if (args["exit-with-stdin"]) {
  // The parent holds our stdin open; when it goes, however it ends, so do we.
  process.stdin.on("end", () => process.exit(0));
  process.stdin.on("error", () => process.exit(0));
  process.stdin.resume();
}

server.once("error", (err) => {
  process.stderr.write(`backend stand-in: cannot listen on ${args.host}:${port}: ${err.code ?? err.message}\n`);
  process.exit(1);
});
server.listen(port, args.host, () => log(`backend stand-in listening on ${baseUrl()} (pid ${process.pid}, SMS code ${SMS_CODE})`));
