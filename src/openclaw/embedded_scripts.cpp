/*
 * Holds two JavaScript programs as raw string literals, so their text reaches Node exactly as
 * written here. Each turns a module path into a file URL, imports a single export from it and
 * reports through its output streams and exit code. The first opens a gateway connection and
 * passes on a pairing request id when the refusal carries one; the second approves a request by
 * its id.
 */
#include "openclaw/embedded_scripts.hpp"

namespace brontal::openclaw {

// Hello, connect error, close and the 8-second timer all call `finish`, whose `done` flag lets the
// first one win, so a close caused by `stopAndWait` cannot replace the result. A refused
// connection still exits with 0, so the caller has to read `ok`; exit code 1 means the script
// itself threw.
const char* const kBackendBootstrapScript = R"JS((async () => {
  const runtimePath = process.env.OPENCLAW_BOOTSTRAP_RUNTIME_PATH;
  const url = process.env.OPENCLAW_BOOTSTRAP_GATEWAY_URL;
  const token = process.env.OPENCLAW_BOOTSTRAP_GATEWAY_TOKEN;
  const { pathToFileURL } = await import("node:url");
  const { GatewayClient } = await import(pathToFileURL(runtimePath).href);
  let client = null;
  let done = false;
  let settle;
  const settled = new Promise((resolve) => { settle = resolve; });
  const finish = async (result) => {
    if (done) return;
    done = true;
    if (client && typeof client.stopAndWait === "function") {
      try { await client.stopAndWait({ timeoutMs: 250 }); } catch {}
    }
    settle(result);
  };
  client = new GatewayClient({
    url,
    token,
    clientName: "gateway-client",
    clientDisplayName: "agent",
    mode: "backend",
    role: "operator",
    scopes: ["operator.write", "operator.approvals"],
    onHelloOk: () => { void finish({ ok: true }); },
    onConnectError: (err) => {
      const details = err && typeof err === "object" ? err.details : undefined;
      const requestId = details && typeof details === "object" && typeof details.requestId === "string"
        ? details.requestId : undefined;
      const error = err instanceof Error ? err.message : String(err);
      void finish({ ok: false, requestId, error });
    },
    onClose: (code, reason) => { void finish({ ok: false, error: `gateway closed (${code}): ${reason}` }); },
  });
  client.start();
  const timer = setTimeout(() => { void finish({ ok: false, error: "timeout" }); }, 8000);
  if (typeof timer.unref === "function") timer.unref();
  const result = await settled;
  process.stdout.write(JSON.stringify(result), () => process.exit(0));
})().catch((err) => {
  process.stderr.write(String(err));
  process.exit(1);
});
)JS";

// `approvedScopes` wins over `scopes`, and an empty list is printed when the device has neither.
// Exit code 1 is left for exceptions, such as a failed import.
const char* const kApproveDeviceScript = R"JS((async () => {
  const requestId = process.env.OPENCLAW_PAIR_REQUEST_ID;
  const modulePath = process.env.OPENCLAW_DEVICE_BOOTSTRAP_PATH;
  const { pathToFileURL } = await import("node:url");
  const { approveDevicePairing } = await import(pathToFileURL(modulePath).href);
  const result = await approveDevicePairing(requestId, { callerScopes: ["operator.admin"] });
  if (!result) {
    process.stderr.write("unknown requestId: " + requestId);
    process.exit(2);
  }
  if (result.status === "forbidden") {
    process.stderr.write("missing scope: " + result.missingScope);
    process.exit(3);
  }
  const device = result.device && typeof result.device === "object" ? result.device : null;
  const scopes = (device && (device.approvedScopes || device.scopes)) || [];
  const out = { requestId: result.requestId, deviceId: device ? device.deviceId ?? null : null, scopes };
  process.stdout.write(JSON.stringify(out), () => process.exit(0));
})().catch((err) => {
  process.stderr.write(String(err));
  process.exit(1);
});
)JS";

}  // namespace brontal::openclaw
