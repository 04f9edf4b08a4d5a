// How the nodes page counts and describes the gateway's nodes, and the worker secret form's rule.
import type { GatewayNode } from './gatewayNodes';

export interface NodeCounts {
  online: number;
  registered: number;
  commands: number;
}

export const countNodes = (nodes: readonly GatewayNode[]): NodeCounts => ({
  online: nodes.filter((n) => n.connected === true).length,
  registered: nodes.filter((n) => n.paired === true).length,
  commands: nodes.reduce((sum, n) => sum + (n.commands?.length ?? 0), 0),
});

export const CHIP_LIMIT = 4;

// The first four entries as chips, then how many more there are.
export function chipsOf(list: readonly string[] | undefined): { shown: string[]; more: number } {
  const all = list ?? [];
  return { shown: all.slice(0, CHIP_LIMIT), more: Math.max(0, all.length - CHIP_LIMIT) };
}

export function formatConnectedAt(ms: number | undefined): string {
  if (ms === undefined) return '未连接';
  return new Date(ms).toLocaleString('zh-CN', { month: '2-digit', day: '2-digit', hour: '2-digit', minute: '2-digit', hour12: false });
}

export interface NodeTile {
  label: string;
  value: string;
  sub: string;
}

export const nodeTiles = (node: GatewayNode): NodeTile[] => [
  { label: '平台', value: node.platform ?? node.deviceFamily ?? '未知', sub: node.version ?? node.coreVersion ?? '--' },
  { label: '最近连接', value: formatConnectedAt(node.connectedAtMs), sub: node.remoteIp ?? '无远端 IP' },
  { label: '设备族', value: node.deviceFamily ?? '未知', sub: node.coreVersion ?? node.version ?? '--' },
];

export const HOURS_RULE = '有效期小时数必须是大于等于 0 的整数';

// The secret's lifetime: none for a blank text, else a whole number of hours from 0 up.
export function parseExpiryHours(text: string): { hours: number | undefined } | { error: string } {
  const trimmed = text.trim();
  if (trimmed === '') return { hours: undefined };
  if (!/^\d+$/.test(trimmed) || !Number.isSafeInteger(Number(trimmed))) return { error: HOURS_RULE };
  return { hours: Number(trimmed) };
}
