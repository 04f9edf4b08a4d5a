#!/usr/bin/env node
// Entry of the gateway stand-in: `node openclaw.mjs gateway --port N [--verbose]`.
import { startGateway } from "./server.mjs";

const args = process.argv.slice(2);
if (args[0] !== "gateway") {
  process.stderr.write("usage: openclaw.mjs gateway --port N [--verbose]\n");
  process.exit(64);
}
const portIndex = args.indexOf("--port");
const port = portIndex >= 0 ? Number(args[portIndex + 1]) : Number(process.env.OPENCLAW_GATEWAY_PORT || 18889);
if (!Number.isInteger(port) || port < 0 || port > 65535) {
  process.stderr.write("invalid --port\n");
  process.exit(64);
}
startGateway({ port, verbose: args.includes("--verbose"), env: process.env }).catch((err) => {
  process.stderr.write(`gateway failed: ${err && err.message ? err.message : err}\n`);
  process.exit(1);
});
