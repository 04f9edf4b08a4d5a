// Nodes connected to the stand-in, keyed by their device id, and the invocations pushed to them.
import crypto from "node:crypto";

export function createNodes(record) {
  const nodes = new Map(); // nodeId -> { entry, conns: Map connId -> send }
  const invokes = new Map(); // invocation id -> { id, nodeId, command, sentAtMs, result }

  return {
    // A second live connection of one device is kept and counted, so that tests can see it.
    add(connId, { deviceId, client, caps, commands, remoteIp, send }) {
      const entry = {
        nodeId: deviceId,
        displayName: client.displayName ?? null,
        platform: client.platform ?? null,
        version: client.version ?? null,
        deviceFamily: client.deviceFamily ?? null,
        modelIdentifier: client.modelIdentifier ?? null,
        instanceId: client.instanceId ?? null,
        clientId: client.id ?? null,
        remoteIp,
        caps,
        commands,
        connected: true,
        connectedAtMs: Date.now(),
      };
      const node = nodes.get(deviceId) ?? { entry, conns: new Map() };
      node.entry = entry;
      node.conns.set(connId, send);
      nodes.set(deviceId, node);
      record({ kind: "node.connected", connId, nodeId: deviceId, displayName: entry.displayName, platform: entry.platform, liveConnections: node.conns.size });
    },
    remove(connId) {
      for (const [nodeId, node] of nodes) {
        if (!node.conns.delete(connId)) continue;
        if (node.conns.size === 0) nodes.delete(nodeId);
        record({ kind: "node.disconnected", connId, nodeId, liveConnections: node.conns.size });
      }
    },
    list: () => [...nodes.values()].map((n) => n.entry),
    state: () => ({
      nodes: [...nodes.values()].map((n) => ({ ...n.entry, connIds: [...n.conns.keys()] })),
      invokes: [...invokes.values()],
    }),
    // body: { nodeId?, command?, params?, id?, payload? }; `payload` is sent exactly as given.
    invoke(body) {
      if (!body || typeof body !== "object" || Array.isArray(body)) return [400, { error: "body must be a JSON object" }];
      let nodeId = body.nodeId;
      if (nodeId === undefined) {
        if (nodes.size !== 1) return [400, { error: `nodeId required (${nodes.size} nodes connected)` }];
        [nodeId] = nodes.keys();
      }
      const node = nodes.get(nodeId);
      if (!node) return [404, { error: `node not connected: ${nodeId}` }];
      const payload = body.payload !== undefined ? body.payload : {
        id: typeof body.id === "string" ? body.id : crypto.randomUUID(),
        nodeId,
        command: typeof body.command === "string" ? body.command : "system.run",
        params: body.params ?? {},
      };
      const id = payload && typeof payload.id === "string" ? payload.id : null;
      if (id !== null) invokes.set(id, { id, nodeId, command: payload.command ?? null, sentAtMs: Date.now(), result: null });
      const [connId, send] = [...node.conns.entries()].at(-1);
      send({ type: "event", event: "node.invoke.request", payload });
      record({ kind: "node.invoke.request", connId, nodeId, payload });
      return [200, { ok: true, id, nodeId, connId }];
    },
    result(params) {
      const known = params && typeof params.id === "string" ? invokes.get(params.id) : undefined;
      if (known) known.result = params;
      return { ok: true };
    },
  };
}
