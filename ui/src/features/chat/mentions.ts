// Node mentions: the "@" query at the caret, typed @【name】 mentions resolved against the online
// gateway nodes, and the marker line that sends a turn to a chosen node.
import { nodeLabel, type GatewayNode } from '../nodes';
import { collapseWhitespace } from './sessionTitles';

export interface MentionQuery {
  start: number;
  end: number;
  query: string;
}

export interface PreparedMessage {
  message: string;
  selectedNode: GatewayNode | null;
  unresolvedMentions: string[];
}

export interface MentionResolution {
  node: GatewayNode | null;
  unresolved: string[];
}

export const MARKER_PREFIX = '[[KAVRI_REMOTE_NODE_CONTEXT';
export const MAX_PICKER_CANDIDATES = 8;

const INSTRUCTION =
  'instruction="For this turn, shell/filesystem/path questions target the selected remote node environment. ' +
  'Use the remote node instead of the local gateway host, and do not assume local macOS /Users/... paths unless the user explicitly asks about the main machine."';

const MENTION = /@【([^】]+)】/g;
const EXEC_COMMAND = /(?:^|\s)\/exec(?=$|\s|:)/i;
const BOUNDARY = new Set([...`"'\`@,，.。!！?？;；:：()[]{}<>《》【】`]);

export const isMentionBoundary = (ch: string): boolean => /\s/.test(ch) || BOUNDARY.has(ch);

// Positions are indices into the text, as the input's caret gives them.
export function findMentionQuery(text: string, caret: number): MentionQuery | null {
  if (caret < 0 || caret > text.length) return null;
  for (let at = text.lastIndexOf('@', caret - 1); at >= 0; at = at === 0 ? -1 : text.lastIndexOf('@', at - 1)) {
    if (at > 0 && !isMentionBoundary(text[at - 1])) continue;
    let end = at + 1;
    while (end < text.length && !isMentionBoundary(text[end])) end++;
    if (caret < at + 1 || caret > end) continue;
    return { start: at, end, query: text.slice(at + 1, caret) };
  }
  return null;
}

const withoutBrackets = (name: string) => collapseWhitespace(name.replace(/[【】]/g, ' '));
const mentionKey = (name: string) => withoutBrackets(name).toLowerCase();
const idKey = (id: string) => id.trim().toLowerCase();

export function formatNodeMention(node: GatewayNode): string {
  const name = withoutBrackets(nodeLabel(node));
  return `@【${name || node.nodeId}】`;
}

export function findNodeById(id: string | null | undefined, nodes: readonly GatewayNode[]): GatewayNode | null {
  const key = idKey(id ?? '');
  if (key === '') return null;
  return nodes.find((n) => idKey(n.nodeId) === key) ?? null;
}

// The last mention decides; the ones after it that name no single node are reported, those before
// it are not looked at.
export function resolveNodeMention(text: string, nodes: readonly GatewayNode[]): MentionResolution {
  const names = Array.from(text.matchAll(MENTION), (m) => m[1]);
  const unresolved: string[] = [];
  for (let i = names.length - 1; i >= 0; i--) {
    const key = mentionKey(names[i]);
    if (key === '') continue;
    const byId = nodes.find((n) => idKey(n.nodeId) === key);
    if (byId) return { node: byId, unresolved: unresolved.reverse() };
    const byName = nodes.filter((n) => mentionKey(nodeLabel(n)) === key);
    if (byName.length === 1) return { node: byName[0], unresolved: unresolved.reverse() };
    unresolved.push(names[i]);
  }
  return { node: null, unresolved: unresolved.reverse() };
}

const escapeMarkerValue = (value: string) => collapseWhitespace(value.replace(/[\\"]/g, '\\$&').replace(/\]/g, ' '));

export function buildRemoteNodeContext(node: GatewayNode): string {
  const name = withoutBrackets(nodeLabel(node)) || node.nodeId.trim();
  const platform = (node.platform ?? 'unknown').trim().toLowerCase() || 'unknown';
  return [
    MARKER_PREFIX,
    `node="${escapeMarkerValue(name)}"`,
    `nodeId="${escapeMarkerValue(node.nodeId)}"`,
    `platform="${escapeMarkerValue(platform)}"`,
    INSTRUCTION,
    ']]',
  ].join(' ');
}

// `text` is the trimmed input.
export function prepareOutgoingMessage(
  text: string,
  nodes: readonly GatewayNode[],
  selectedNodeId: string | null | undefined,
): PreparedMessage {
  if (text === '') return { message: '', selectedNode: findNodeById(selectedNodeId, nodes), unresolvedMentions: [] };
  const stripped = collapseWhitespace(text.replace(MENTION, ' '));
  if (EXEC_COMMAND.test(stripped)) {
    return { message: stripped, selectedNode: findNodeById(selectedNodeId, nodes), unresolvedMentions: [] };
  }
  const resolved = resolveNodeMention(text, nodes);
  const target = resolved.node ?? findNodeById(selectedNodeId, nodes);
  if (target) {
    return {
      message: stripped === '' ? '' : `${buildRemoteNodeContext(target)}\n${stripped}`,
      selectedNode: target,
      unresolvedMentions: resolved.unresolved,
    };
  }
  return { message: stripped || text, selectedNode: null, unresolvedMentions: resolved.unresolved };
}

// The picker's list: online nodes whose label or id holds the query.
export function nodeCandidates(query: string, nodes: readonly GatewayNode[]): GatewayNode[] {
  const q = query.trim().toLowerCase();
  return nodes
    .filter((n) => n.connected === true)
    .filter((n) => q === '' || nodeLabel(n).toLowerCase().includes(q) || n.nodeId.toLowerCase().includes(q))
    .slice(0, MAX_PICKER_CANDIDATES);
}

export const mentionQueryKey = (q: MentionQuery): string => `${q.start}:${q.end}:${q.query}`;

// The input once a picked node's "@" token is cut out, and where the caret goes.
export function cutMentionToken(text: string, q: MentionQuery): { text: string; caret: number } {
  const left = text.slice(0, q.start);
  const right = text.slice(q.end);
  const join = left !== '' && right !== '' && !/\s$/.test(left) && !/^\s/.test(right) ? ' ' : '';
  return { text: left + join + right, caret: left.length + join.length };
}
