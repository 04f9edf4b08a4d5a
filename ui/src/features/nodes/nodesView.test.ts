import { describe, expect, it } from 'vitest';
import type { GatewayNode } from './gatewayNodes';
import { HOURS_RULE, chipsOf, countNodes, formatConnectedAt, nodeTiles, parseExpiryHours } from './nodesView';

describe('the hours rule of a worker secret', () => {
  it.each<[string, { hours: number | undefined } | { error: string }]>([
    ['72', { hours: 72 }],
    [' 72 ', { hours: 72 }],
    ['0', { hours: 0 }],
    ['', { hours: undefined }],
    ['   ', { hours: undefined }],
    ['1.5', { error: HOURS_RULE }],
    ['-1', { error: HOURS_RULE }],
    ['+3', { error: HOURS_RULE }],
    ['1e3', { error: HOURS_RULE }],
    ['七十二', { error: HOURS_RULE }],
    ['99999999999999999999', { error: HOURS_RULE }],
  ])('%j', (text, parsed) => {
    expect(parseExpiryHours(text)).toEqual(parsed);
  });
});

describe('node figures', () => {
  it('counts online, registered and commands', () => {
    const nodes: GatewayNode[] = [
      { nodeId: 'a', connected: true, paired: true, commands: ['x', 'y'] },
      { nodeId: 'b', connected: false, paired: true },
      { nodeId: 'c', connected: true, commands: ['z'] },
    ];
    expect(countNodes(nodes)).toEqual({ online: 2, registered: 2, commands: 3 });
    expect(countNodes([])).toEqual({ online: 0, registered: 0, commands: 0 });
  });

  it.each<[string[] | undefined, string[], number]>([
    [['a', 'b', 'c', 'd', 'e'], ['a', 'b', 'c', 'd'], 1],
    [['a', 'b', 'c', 'd'], ['a', 'b', 'c', 'd'], 0],
    [[], [], 0],
    [undefined, [], 0],
  ])('chips of %j', (list, shown, more) => {
    expect(chipsOf(list)).toEqual({ shown, more });
  });

  it.each<[string, GatewayNode, string[][]]>([
    [
      'a full node',
      { nodeId: 'n', platform: 'darwin', version: '1.2', coreVersion: '0.9', deviceFamily: 'Mac', remoteIp: '10.0.0.2', connectedAtMs: new Date(2026, 0, 5, 8, 7).getTime() },
      [['平台', 'darwin', '1.2'], ['最近连接', new Date(2026, 0, 5, 8, 7).toLocaleString('zh-CN', { month: '2-digit', day: '2-digit', hour: '2-digit', minute: '2-digit', hour12: false }), '10.0.0.2'], ['设备族', 'Mac', '0.9']],
    ],
    [
      'a family and a core version only',
      { nodeId: 'n', deviceFamily: 'worker-node', coreVersion: '0.9' },
      [['平台', 'worker-node', '0.9'], ['最近连接', '未连接', '无远端 IP'], ['设备族', 'worker-node', '0.9']],
    ],
    ['nothing reported', { nodeId: 'n' }, [['平台', '未知', '--'], ['最近连接', '未连接', '无远端 IP'], ['设备族', '未知', '--']]],
  ])('tiles of %s', (_case, node, tiles) => {
    expect(nodeTiles(node).map((t) => [t.label, t.value, t.sub])).toEqual(tiles);
  });

  it('a connection time has two digits for month, day, hour and minute', () => {
    expect(formatConnectedAt(new Date(2026, 0, 5, 8, 7).getTime())).toMatch(/^01\D05\D*08:07$/);
  });
});
