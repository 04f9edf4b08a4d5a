import { describe, expect, it } from 'vitest';
import { nodeLabel, parseGatewayNodeList } from './gatewayNodes';

describe('gateway node list', () => {
  it('normalises each entry and drops unusable ones', () => {
    const list = parseGatewayNodeList({
      ts: 1700,
      nodes: [
        {
          nodeId: '  n1 ',
          displayName: ' Mac ',
          platform: '',
          remoteIp: '10.0.0.2',
          caps: [' exec ', '', 3, 'camera'],
          commands: ['  ', ''],
          permissions: { exec: true, camera: 'yes', mic: false },
          paired: true,
          connected: 'yes',
          connectedAtMs: Number.POSITIVE_INFINITY,
          extra: 'dropped',
        },
        { nodeId: '   ' },
        { displayName: 'no id' },
        'not an object',
        { nodeId: 'n2', caps: 'not a list', permissions: { a: 1 }, connectedAtMs: 5, connected: false },
      ],
    });
    expect(list).toEqual({
      ts: 1700,
      nodes: [
        {
          nodeId: 'n1',
          displayName: 'Mac',
          remoteIp: '10.0.0.2',
          caps: ['exec', 'camera'],
          commands: [],
          permissions: { exec: true, mic: false },
          paired: true,
        },
        { nodeId: 'n2', connected: false, connectedAtMs: 5 },
      ],
    });
  });

  it.each([null, 'x', [], { nodes: 'no' }, { ts: 'later' }])('%j gives no nodes', (payload) => {
    expect(parseGatewayNodeList(payload)).toEqual({ nodes: [] });
  });

  it.each([
    [{ nodeId: 'id-1', displayName: 'Mac' }, 'Mac'],
    [{ nodeId: 'id-1' }, 'id-1'],
  ])('nodeLabel of %j', (node, label) => {
    expect(nodeLabel(node)).toBe(label);
  });
});
