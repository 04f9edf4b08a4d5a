import { describe, expect, it } from 'vitest';
import type { GatewayNode } from '../nodes';
import {
  buildRemoteNodeContext,
  cutMentionToken,
  findMentionQuery,
  findNodeById,
  formatNodeMention,
  nodeCandidates,
  prepareOutgoingMessage,
  resolveNodeMention,
} from './mentions';

const node = (nodeId: string, displayName?: string, extra: Partial<GatewayNode> = {}): GatewayNode => ({
  nodeId,
  ...(displayName === undefined ? {} : { displayName }),
  connected: true,
  ...extra,
});
const JIA = node('n-jia', '甲', { platform: 'linux' });
const YI = node('n-yi', '乙');

describe('findMentionQuery', () => {
  // [name, text, caret, query]
  const cases: Array<[string, string, number, ReturnType<typeof findMentionQuery>]> = [
    ['right after an @ that follows a blank', 'hi @', 4, { start: 3, end: 4, query: '' }],
    ['at the start of the text', '@mac', 4, { start: 0, end: 4, query: 'mac' }],
    ['the token runs on past the caret', '@mac mini', 2, { start: 0, end: 4, query: 'm' }],
    ['an @ right after a letter starts none', 'mail@host', 9, null],
    ['a caret behind a 【 typed after the @', '@【', 2, null],
    ['a full-width comma is a boundary', '看看，@甲', 5, { start: 3, end: 5, query: '甲' }],
    ['an earlier token holds the caret', '@ab @cd', 2, { start: 0, end: 3, query: 'a' }],
    ['a caret on the @ itself is before the token', 'x @a', 2, null],
    ['a caret past the end', '@a', 3, null],
    ['a negative caret', '@a', -1, null],
  ];
  it.each(cases)('%s', (_name, text, caret, query) => {
    expect(findMentionQuery(text, caret)).toEqual(query);
  });
});

describe('resolveNodeMention', () => {
  // [name, text, nodes, node id, unresolved]
  const cases: Array<[string, string, GatewayNode[], string | null, string[]]> = [
    ['the last mention is looked at first, so 乙 stays unresolved', '@【甲】 然后 @【乙】', [JIA], 'n-jia', ['乙']],
    ['in the other order 甲 resolves alone', '@【乙】 然后 @【甲】', [JIA], 'n-jia', []],
    ['names after the result are reported in order', '@【甲】 @【丙】 @【丁】', [JIA], 'n-jia', ['丙', '丁']],
    ['the same display name twice stays unresolved', '@【Mac】', [node('a', 'Mac'), node('b', 'mac')], null, ['Mac']],
    ['a node id in any letter case', '@【N-YI】', [JIA, YI], 'n-yi', []],
    ['blanks and brackets inside a name', '@【 甲  】', [JIA], 'n-jia', []],
    ['no mention at all', '你好', [JIA], null, []],
  ];
  it.each(cases)('%s', (_name, text, nodes, id, unresolved) => {
    const result = resolveNodeMention(text, nodes);
    expect(result.node?.nodeId ?? null).toBe(id);
    expect(result.unresolved).toEqual(unresolved);
  });
});

describe('node texts', () => {
  it.each([
    [node('n1', '【Mac】  mini'), '@【Mac mini】'],
    [node('n1', '【】'), '@【n1】'],
    [node('n1'), '@【n1】'],
  ])('formatNodeMention(%j) is %s', (n, text) => {
    expect(formatNodeMention(n)).toBe(text);
  });

  it('writes the marker line with escaped values and an unknown platform', () => {
    expect(buildRemoteNodeContext(node(' id"1 ', 'Bob\'s "Mac" [x]  \\ y'))).toBe(
      '[[KAVRI_REMOTE_NODE_CONTEXT node="Bob\'s \\"Mac\\" [x \\\\ y" nodeId="id\\"1" platform="unknown" ' +
        'instruction="For this turn, shell/filesystem/path questions target the selected remote node environment. ' +
        'Use the remote node instead of the local gateway host, and do not assume local macOS /Users/... paths unless the user explicitly asks about the main machine." ]]',
    );
  });

  it.each([
    [' N-JIA ', 'n-jia'],
    ['', null],
    ['missing', null],
  ])('findNodeById(%j)', (id, found) => {
    expect(findNodeById(id, [JIA, YI])?.nodeId ?? null).toBe(found);
  });

  it('offers online nodes whose label or id holds the query, at most eight', () => {
    const many = Array.from({ length: 10 }, (_, i) => node(`w${i}`, `Worker ${i}`));
    expect(nodeCandidates('', many).map((n) => n.nodeId)).toEqual(many.slice(0, 8).map((n) => n.nodeId));
    expect(nodeCandidates('WORKER 9', many).map((n) => n.nodeId)).toEqual(['w9']);
    expect(nodeCandidates('n-', [JIA, node('n-off', 'off', { connected: false })]).map((n) => n.nodeId)).toEqual(['n-jia']);
  });

  it.each([
    ['x @no', { start: 2, end: 5, query: 'no' }, 'x ', 2],
    ['a,@no,b', { start: 2, end: 5, query: 'no' }, 'a, ,b', 3],
    ['@no y', { start: 0, end: 3, query: 'no' }, ' y', 0],
  ])('cutMentionToken(%j)', (text, q, rest, caret) => {
    expect(cutMentionToken(text, q)).toEqual({ text: rest, caret });
  });
});

describe('prepareOutgoingMessage', () => {
  const marker = buildRemoteNodeContext(JIA);
  // [name, text, selected id, message, selected node id, unresolved]
  const cases: Array<[string, string, string | null, string, string | null, string[]]> = [
    ['plain text', '你好', null, '你好', null, []],
    ['empty text keeps the selection', '', 'n-jia', '', 'n-jia', []],
    ['a selected node adds the marker line', '看下磁盘', 'n-jia', `${marker}\n看下磁盘`, 'n-jia', []],
    ['a mention selects its node and leaves the text', '@【甲】 看下磁盘', null, `${marker}\n看下磁盘`, 'n-jia', []],
    ['a mention alone leaves nothing to send', '@【甲】', null, '', 'n-jia', []],
    ['/exec goes without a marker line, the node stays', '/exec ls', 'n-jia', '/exec ls', 'n-jia', []],
    ['a mention in an /exec text is removed, not resolved', '@【乙】 /EXEC: ls', null, '/EXEC: ls', null, []],
    ['/executive is no exec command', '/executive 看下', 'n-jia', `${marker}\n/executive 看下`, 'n-jia', []],
    ['an unresolved mention is reported', '@【丙】 看下', null, '看下', null, ['丙']],
    ['without a target an empty text keeps the whole text', '@【丙】', null, '@【丙】', null, ['丙']],
  ];
  it.each(cases)('%s', (_name, text, selected, message, nodeId, unresolved) => {
    const prepared = prepareOutgoingMessage(text, [JIA, YI], selected);
    expect(prepared.message).toBe(message);
    expect(prepared.selectedNode?.nodeId ?? null).toBe(nodeId);
    expect(prepared.unresolvedMentions).toEqual(unresolved);
  });
});
