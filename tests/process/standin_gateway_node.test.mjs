// The gateway stand-in's node role as the worker bridge meets it: the v3-signed connect, the
// node list, invocations pushed through the control interface, and the switches that break it.
import assert from "node:assert/strict";
import { test } from "node:test";

import { connectNode, connectOperator, control, newIdentity, startGateway, waitFor, wsLink } from "../support/standins.mjs";

const state = async (g) => (await control(g.port, "/standin/state")).body;
const setSwitches = async (g, changes) => assert.equal((await control(g.port, "/standin/switches", changes)).status, 200);

test("a v3-signed node is listed with its description and its traffic is recorded", async () => {
  const g = await startGateway();
  const op = await connectOperator(g.port);
  assert.equal(op.res.ok, true);
  const node = await connectNode(g.port, { client: { modelIdentifier: "PC-1" } });
  assert.equal(node.res.ok, true, JSON.stringify(node.res));

  const listed = (await op.request("node.list", {})).payload.nodes;
  assert.equal(listed.length, 1);
  assert.deepEqual(
    { ...listed[0], connectedAtMs: 0 },
    { nodeId: node.id.deviceId, displayName: "W1", platform: "win32", version: "1.2.3", deviceFamily: "Worker-Node",
      modelIdentifier: "PC-1", instanceId: "W1", clientId: "node-host", remoteIp: "127.0.0.1", caps: ["system"],
      commands: ["system.run"], connected: true, connectedAtMs: 0 });

  assert.equal((await node.request("node.event", { event: "tick", payloadJSON: "{}" })).ok, true);
  const forbidden = [await node.request("config.get", {}), await op.request("node.event", {})];
  assert.deepEqual(forbidden.map((r) => r.error.code), ["FORBIDDEN", "FORBIDDEN"]);

  const recs = g.records();
  assert.equal(recs.find((r) => r.kind === "connect" && r.params.role === "node").signatureVerified, true);
  const event = recs.find((r) => r.kind === "request" && r.method === "node.event");
  assert.equal(event.nodeId, node.id.deviceId);
  assert.deepEqual(event.params, { event: "tick", payloadJSON: "{}" });

  node.ws.close();
  await waitFor(async () => (await op.request("node.list", {})).payload.nodes.length === 0, { what: "the node to leave" });
  op.ws.close();
});

test("node connects that fail the checks", async () => {
  const g = await startGateway();
  const cases = [
    ["signed over the v2 text", { version: "v2" }, "DEVICE_AUTH_INVALID"],
    ["platform changed after signing", { edit: (p) => { p.client.platform = "linux"; } }, "DEVICE_AUTH_INVALID"],
    ["device family changed after signing", { edit: (p) => { p.client.deviceFamily = "other"; } }, "DEVICE_AUTH_INVALID"],
    ["no device block", { edit: (p) => { delete p.device; } }, "DEVICE_AUTH_INVALID"],
    ["protocol 2 only", { edit: (p) => { p.minProtocol = 2; p.maxProtocol = 2; } }, "PROTOCOL_MISMATCH"],
    ["no protocol", { edit: (p) => { delete p.maxProtocol; } }, "PROTOCOL_MISMATCH"],
    ["wrong token", { token: "wrong" }, "UNAUTHORIZED"],
  ];
  for (const [name, opts, code] of cases) {
    const c = await connectNode(g.port, opts);
    assert.equal(c.res.ok, false, name);
    assert.equal(c.res.error.code, code, name);
    c.ws.close();
  }
  // Platform and family are signed trimmed and lower-cased, and listed as they were sent.
  const mixed = await connectNode(g.port, { client: { platform: " Win32 ", deviceFamily: "Worker-Node " } });
  assert.equal(mixed.res.ok, true);
  const [listed] = (await state(g)).nodes;
  assert.deepEqual([listed.platform, listed.deviceFamily], [" Win32 ", "Worker-Node "]);
  mixed.ws.close();
});

test("node switches refuse, close or ignore a node while operators still connect", async () => {
  const g = await startGateway();
  const cases = [
    ["refuse", (c) => assert.deepEqual(c.res.error, { code: "NODE_REFUSED", message: "node connect refused by the stand-in" })],
    ["refuse-empty", (c) => assert.deepEqual(c.res.error, { code: "NODE_REFUSED", message: "" })],
    ["refuse-no-message", (c) => assert.deepEqual(c.res.error, { code: "NODE_REFUSED" })],
    ["close", async (c) => { assert.equal(c.res, null); assert.equal(await c.closed, 1000); }],
    ["ignore", (c) => { assert.equal(c.res, null); assert.equal(c.ws.readyState, c.ws.OPEN); }],
  ];
  for (const [value, check] of cases) {
    await setSwitches(g, { NODE_CONNECT: value });
    const c = await connectNode(g.port);
    await check(c);
    c.ws.close();
    const op = await connectOperator(g.port);
    assert.equal(op.res.ok, true, value);
    op.ws.close();
  }
  await setSwitches(g, { NODE_CONNECT: null });
  const back = await connectNode(g.port);
  assert.equal(back.res.ok, true);
  back.ws.close();
});

test("challenge switches changed while the gateway runs", async () => {
  const g = await startGateway();
  const op = await connectOperator(g.port);

  await setSwitches(g, { CHALLENGE: "none" });
  const silent = wsLink(g.port);
  assert.equal(await silent.next((f) => f.event === "connect.challenge", 500), null);
  silent.ws.close();

  await setSwitches(g, { CHALLENGE: "close-before" });
  const early = wsLink(g.port);
  assert.equal(await early.closed, 1000);
  assert.equal(early.frames.length, 0);

  await setSwitches(g, { CHALLENGE: "padded" });
  const trimmed = await connectNode(g.port);
  assert.equal(trimmed.res.ok, true);
  const padded = await connectNode(g.port, { nonceOf: (n) => n });
  assert.equal(padded.res.error.code, "DEVICE_AUTH_INVALID");
  [op, trimmed, padded].forEach((c) => c.ws.close());
});

test("invocations pushed through the control interface and their results", async () => {
  const g = await startGateway();
  const node = await connectNode(g.port);
  const nodeId = node.id.deviceId;

  const pushed = await control(g.port, "/standin/node-invoke", { command: "system.run", params: { cmd: ["ls"] }, id: "inv-1" });
  assert.equal(pushed.status, 200);
  const request = await node.next((f) => f.type === "event" && f.event === "node.invoke.request");
  assert.deepEqual(request.payload, { id: "inv-1", nodeId, command: "system.run", params: { cmd: ["ls"] } });

  const result = { id: "inv-1", nodeId, ok: true, payload: { stdout: "a\n" } };
  assert.equal((await node.request("node.invoke.result", result)).ok, true);
  const inv = (await state(g)).invokes.find((i) => i.id === "inv-1");
  assert.deepEqual(inv.result, result);
  assert.deepEqual(g.records().find((r) => r.method === "node.invoke.result").params, result);

  // A payload of the test's own goes out exactly as given.
  await control(g.port, "/standin/node-invoke", { nodeId, payload: { nodeId, command: "x" } });
  assert.deepEqual((await node.next((f) => f.event === "node.invoke.request" && f.payload.command === "x")).payload, { nodeId, command: "x" });

  const second = await connectNode(g.port, { id: newIdentity() });
  const refusals = [
    [{}, 400, /nodeId required \(2 nodes connected\)/],
    [{ nodeId: "nope" }, 404, /node not connected/],
    ["[1]", 400, /JSON object/],
    ["{bad", 400, /not JSON/],
  ];
  for (const [body, status, error] of refusals) {
    const r = await control(g.port, "/standin/node-invoke", body);
    assert.equal(r.status, status, JSON.stringify(body));
    assert.match(r.body.error, error);
  }
  [node, second].forEach((c) => c.ws.close());
});

test("a device connected twice is listed once and counted twice", async () => {
  const g = await startGateway();
  const id = newIdentity();
  const first = await connectNode(g.port, { id });
  const again = await connectNode(g.port, { id });
  const nodes = (await state(g)).nodes;
  assert.equal(nodes.length, 1);
  assert.equal(nodes[0].connIds.length, 2);
  assert.equal(g.records().filter((r) => r.kind === "node.connected").at(-1).liveConnections, 2);
  again.ws.close();
  await waitFor(async () => (await state(g)).nodes[0]?.connIds.length === 1, { what: "one connection left" });
  first.ws.close();
});

test("the control interface refuses unknown switches and bad values, and leaves the gateway as it was", async () => {
  const g = await startGateway();
  const cases = [
    [{ NO_SUCH: "1" }, /unknown switch: NO_SUCH/],
    [{ RECORD: "/tmp/x" }, /unknown switch: RECORD/],
    [{ NODE_CONNECT: "refuse", CHALLENGE: 5 }, /takes a text or null/],
    [[], /must be a JSON object/],
  ];
  for (const [body, error] of cases) {
    const r = await control(g.port, "/standin/switches", body);
    assert.equal(r.status, 400);
    assert.match(r.body.error, error);
  }
  assert.equal((await state(g)).switches.NODE_CONNECT, "");
  assert.equal((await control(g.port, "/standin/nothing")).status, 404);
  assert.equal((await fetch(`http://127.0.0.1:${g.port}/`)).status, 426);
});
