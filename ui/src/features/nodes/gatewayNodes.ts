// One node of the gateway's node list, normalised from whatever the gateway sent.
import { isObject } from '../../lib/guards';

export interface GatewayNode {
  nodeId: string;
  displayName?: string;
  platform?: string;
  version?: string;
  coreVersion?: string;
  uiVersion?: string;
  remoteIp?: string;
  deviceFamily?: string;
  modelIdentifier?: string;
  pathEnv?: string;
  caps?: string[];
  commands?: string[];
  permissions?: Record<string, boolean>;
  paired?: boolean;
  connected?: boolean;
  connectedAtMs?: number;
}

export interface GatewayNodeList {
  ts?: number;
  nodes: GatewayNode[];
}

const TEXT_FIELDS = [
  'displayName',
  'platform',
  'version',
  'coreVersion',
  'uiVersion',
  'remoteIp',
  'deviceFamily',
  'modelIdentifier',
  'pathEnv',
] as const;

const text = (v: unknown): string | undefined => (typeof v === 'string' && v.trim() !== '' ? v.trim() : undefined);
const texts = (v: unknown): string[] | undefined =>
  Array.isArray(v) ? v.flatMap((item) => (typeof item === 'string' && item.trim() !== '' ? [item.trim()] : [])) : undefined;
const finite = (v: unknown): number | undefined => (typeof v === 'number' && Number.isFinite(v) ? v : undefined);

export function normalizeGatewayNode(entry: unknown): GatewayNode | null {
  if (!isObject(entry)) return null;
  const nodeId = text(entry.nodeId);
  if (!nodeId) return null;
  const node: GatewayNode = { nodeId };
  for (const field of TEXT_FIELDS) {
    const value = text(entry[field]);
    if (value !== undefined) node[field] = value;
  }
  const caps = texts(entry.caps);
  if (caps) node.caps = caps;
  const commands = texts(entry.commands);
  if (commands) node.commands = commands;
  if (isObject(entry.permissions)) {
    const permissions = Object.fromEntries(
      Object.entries(entry.permissions).filter((pair): pair is [string, boolean] => typeof pair[1] === 'boolean'),
    );
    if (Object.keys(permissions).length > 0) node.permissions = permissions;
  }
  if (typeof entry.paired === 'boolean') node.paired = entry.paired;
  if (typeof entry.connected === 'boolean') node.connected = entry.connected;
  const connectedAtMs = finite(entry.connectedAtMs);
  if (connectedAtMs !== undefined) node.connectedAtMs = connectedAtMs;
  return node;
}

export function parseGatewayNodeList(payload: unknown): GatewayNodeList {
  if (!isObject(payload) || !Array.isArray(payload.nodes)) return { nodes: [] };
  const list: GatewayNodeList = {
    nodes: payload.nodes.flatMap((entry) => {
      const node = normalizeGatewayNode(entry);
      return node ? [node] : [];
    }),
  };
  const ts = finite(payload.ts);
  if (ts !== undefined) list.ts = ts;
  return list;
}

export const nodeLabel = (node: GatewayNode): string => (node.displayName ?? node.nodeId).trim();
