import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { deferred, installFakeBridge, rejects, returns, type FakeBridge, type ScriptedAnswer } from '../../test/fakeBridge';
import { useAuthStore } from '../session';
import { ChatPage } from './ChatPage';
import { useChatSessionStore } from './chatSessionStore';
import { useExecApprovalStore } from './execApprovalStore';
import { buildRemoteNodeContext } from './mentions';
import { NEW_CHAT_SESSION_KEY } from './sessionTitles';

const MAIN = 'agent:main:main';
const CREATED = 'agent:main:brontal-1';
const OTHER = 'agent:main:b2';
const JIA = { nodeId: 'n-jia', displayName: '甲', platform: 'linux', connected: true };
const PNG = 'iVBORw0KGgo=';

const initialSessions = useChatSessionStore.getState();
const initialAuth = useAuthStore.getState();

function script(extra: Record<string, ScriptedAnswer> = {}): Record<string, ScriptedAnswer> {
  return {
    get_openclaw_ws_status: returns({ connected: true, error: null }),
    get_chat_history: returns({ messages: [] }),
    list_chat_sessions: returns({ sessions: [] }),
    list_openclaw_nodes: returns({ nodes: [JIA] }),
    create_chat_session: returns({ key: CREATED, entry: { label: null } }),
    set_chat_exec_target: returns({ ok: true }),
    send_to_openclaw: returns('r1'),
    send_chat_ws: returns('r2'),
    abort_chat: returns(null),
    reset_chat_session: returns({ ok: true }),
    delete_chat_session: returns({ ok: true }),
    ...extra,
  };
}

const flush = () => act(() => vi.advanceTimersByTimeAsync(0));
const wait = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));
// The DOM's file reader steps through several immediates, one file after another.
async function readFiles() {
  for (let i = 0; i < 10; i++) await wait(1);
}

async function mount(key: string, extra: Record<string, ScriptedAnswer> = {}, nodesEnabled = false) {
  useChatSessionStore.setState({ currentSessionKey: key, sessions: [] });
  const bridge = installFakeBridge(script(extra));
  render(<ChatPage nodesEnabled={nodesEnabled} />);
  await flush();
  return bridge;
}

const input = () => screen.getByTestId('chat-input') as HTMLInputElement;
const type = (text: string) => fireEvent.change(input(), { target: { value: text } });
const press = (key: string, init: Record<string, unknown> = {}) => fireEvent.keyDown(input(), { key, ...init });
async function sendText(text: string) {
  type(text);
  press('Enter');
  await flush();
}
const bubbles = () =>
  Array.from(document.querySelectorAll<HTMLElement>('[data-message-id]'), (el) => [el.dataset.messageId!, el.dataset.sender!, el.querySelector('[data-testid=bubble]')!.textContent!]);
const typing = () => screen.queryByText('Thingking...') !== null;
const calls = (bridge: FakeBridge, cmd: string) => bridge.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
const chatEvent = (bridge: FakeBridge, payload: Record<string, unknown>) =>
  act(() => bridge.emit('openclaw-chat-event', { type: 'event', event: 'chat', payload }));
const reply = (text: string) => ({ role: 'assistant', content: [{ type: 'text', text }] });
const image = (name: string, type: string, size: number) => {
  const file = new File([Uint8Array.from(atob(PNG), (c) => c.charCodeAt(0))], name, { type });
  Object.defineProperty(file, 'size', { value: size });
  return file;
};

beforeEach(() => {
  vi.useFakeTimers({ now: Date.UTC(2026, 0, 1, 8, 30) });
  for (const level of ['log', 'warn', 'error'] as const) vi.spyOn(console, level).mockImplementation(() => {});
  vi.spyOn(window, 'alert').mockImplementation(() => {});
  useAuthStore.setState({ user: { id: 1, phone: '13800138000', nickname: '小明', quota: 0 } });
});
afterEach(() => {
  useChatSessionStore.setState(initialSessions, true);
  useAuthStore.setState(initialAuth, true);
  useExecApprovalStore.setState({ pending: {} });
});

describe('sending', () => {
  it('a new chat creates its session first, keeps the bubble and titles the session', async () => {
    const bridge = await mount(NEW_CHAT_SESSION_KEY);
    expect(bubbles().map((b) => b[0])).toEqual(['welcome']);
    expect(calls(bridge, 'get_chat_history')).toEqual([]);

    await sendText('  帮我看看磁盘  ');
    const order = bridge.commands().filter((c) => ['create_chat_session', 'set_chat_exec_target', 'send_to_openclaw', 'get_chat_history'].includes(c));
    expect(order).toEqual(['create_chat_session', 'set_chat_exec_target', 'send_to_openclaw']);
    const [user] = bubbles().slice(1);
    expect(user[1]).toBe('user');
    expect(user[2]).toBe('帮我看看磁盘');
    expect(calls(bridge, 'set_chat_exec_target')).toEqual([{ sessionKey: CREATED, nodeId: null }]);
    expect(calls(bridge, 'send_to_openclaw')).toEqual([{ message: '帮我看看磁盘', userId: '小明', messageId: user[0], sessionKey: CREATED }]);
    expect(useChatSessionStore.getState().sessionTitles[CREATED]).toBe('帮我看看磁盘');
    expect(screen.getByRole('heading').textContent).toBe('新对话');
    expect(screen.getByText('当前新建会话')).toBeTruthy();
    expect(typing()).toBe(true);
    expect(input().disabled).toBe(true);
    expect(screen.getByTitle('停止生成')).toBeTruthy();
  });

  it('an image-only first message is titled "图片消息" and travels as an attachment', async () => {
    const bridge = await mount(NEW_CHAT_SESSION_KEY);
    fireEvent.change(screen.getByTestId('image-chooser'), { target: { files: [image('a.png', 'image/png', 8)] } });
    await readFiles();
    expect(screen.getByTestId('pending-images').querySelectorAll('img')).toHaveLength(1);
    fireEvent.click(screen.getByTestId('send-button'));
    await flush();
    expect(useChatSessionStore.getState().sessionTitles[CREATED]).toBe('图片消息');
    expect(calls(bridge, 'send_to_openclaw')[0]).toMatchObject({
      message: '',
      attachments: [{ type: 'image', mimeType: 'image/png', fileName: 'a.png', content: PNG }],
    });
    expect(screen.queryByTestId('pending-images')).toBeNull();
    expect(document.querySelector('[data-sender=user] img')?.getAttribute('src')).toBe(`data:image/png;base64,${PNG}`);
  });

  it('skips other types and files above 5 MiB, and takes pasted images', async () => {
    const bridge = await mount(MAIN);
    fireEvent.change(screen.getByTestId('image-chooser'), {
      target: { files: [image('a.bmp', 'image/bmp', 8), image('big.gif', 'image/gif', 6_000_000), image('ok.webp', 'image/webp', 5_242_880)] },
    });
    await readFiles();
    expect(console.warn).toHaveBeenCalledWith('Unsupported file type: image/bmp');
    expect(console.warn).toHaveBeenCalledWith('File too large: big.gif (5.7MB, max 5MB)');
    const pasted = image('shot.png', 'image/png', 8);
    fireEvent.paste(input(), { clipboardData: { items: [{ kind: 'file', type: 'image/png', getAsFile: () => pasted }] } });
    await readFiles();
    const thumbs = () => Array.from(screen.getByTestId('pending-images').querySelectorAll('img'), (i) => i.alt);
    expect(thumbs()).toEqual(['ok.webp', 'shot.png']);
    fireEvent.click(screen.getAllByTitle('移除图片')[0]);
    expect(thumbs()).toEqual(['shot.png']);
    await sendText('看图');
    expect(calls(bridge, 'send_to_openclaw')[0]?.attachments).toEqual([{ type: 'image', mimeType: 'image/png', fileName: 'shot.png', content: PNG }]);
  });

  it.each([
    ['a resolved mention alone', '@【甲】', true, '请输入消息内容'],
    ['a mention with node features off', '@【甲】 看看', false, '未找到在线节点：甲'],
    ['an unknown node', '@【乙】 看看 @【丙】', true, '未找到在线节点：乙、丙'],
  ])('refuses %s before anything changes', async (_name, text, nodesEnabled, alert) => {
    const bridge = await mount(MAIN, {}, nodesEnabled);
    const before = bridge.calls.length;
    await sendText(text);
    expect(window.alert).toHaveBeenCalledWith(alert);
    expect(bridge.calls.slice(before).map((c) => c.cmd).filter((c) => c !== 'get_openclaw_ws_status' && c !== 'list_openclaw_nodes')).toEqual([]);
    expect(input().value).toBe(text);
  });

  it('a failed send marks the bubble and ends the wait', async () => {
    const bridge = await mount(MAIN, { send_to_openclaw: rejects('OpenClaw not connected') });
    await sendText('hi');
    expect(bubbles().at(-1)?.[2]).toBe('hi发送失败');
    expect(typing()).toBe(false);
    expect(console.error).toHaveBeenCalledWith('Failed to send message:', 'OpenClaw not connected');
    expect(calls(bridge, 'list_chat_sessions')).toEqual([]);
  });
});

describe('replies', () => {
  it('streams one bubble, shows an error apart, and ignores other sessions', async () => {
    const bridge = await mount(MAIN);
    await sendText('hi');
    await chatEvent(bridge, { runId: 'r1', sessionKey: MAIN, state: 'delta', message: reply('Hel') });
    await chatEvent(bridge, { runId: 'r1', sessionKey: OTHER, state: 'delta', message: reply('elsewhere') });
    await chatEvent(bridge, { runId: 'r1', sessionKey: ' ', state: 'delta', message: reply('Hello') });
    expect(bubbles().slice(2)).toEqual([['run-r1', 'bot', 'Hello']]);
    expect(typing()).toBe(true);
    await chatEvent(bridge, { runId: 'r1', sessionKey: MAIN, state: 'error', errorMessage: 'model failed' });
    expect(bubbles().slice(2)).toEqual([['run-r1', 'bot', 'Hello'], ['run-r1-end', 'bot', 'model failed']]);
    expect(typing()).toBe(false);
    expect(calls(bridge, 'list_chat_sessions').length).toBeGreaterThanOrEqual(2);
  });

  it('stop aborts the run; its closing event ends the wait', async () => {
    const bridge = await mount(MAIN);
    await sendText('slow');
    fireEvent.click(screen.getByTitle('停止生成'));
    await flush();
    expect(calls(bridge, 'abort_chat')).toEqual([{ runId: 'r1', sessionKey: MAIN }]);
    expect(typing()).toBe(true);
    await chatEvent(bridge, { runId: 'r1', sessionKey: MAIN, state: 'aborted' });
    expect(bubbles().at(-1)).toEqual(['run-r1-end', 'bot', '已中止']);
    expect(typing()).toBe(false);
  });

  it('without any event the history is reloaded 30 s after the send', async () => {
    const bridge = await mount(MAIN);
    await sendText('hi');
    await wait(29_999);
    expect(calls(bridge, 'get_chat_history')).toHaveLength(1);
    await wait(1);
    expect(calls(bridge, 'get_chat_history')).toHaveLength(2);
    expect(console.warn).toHaveBeenCalledWith('[chat] fallback: no final event in 30s, reloading history');
    expect(typing()).toBe(false);
  });

  // [name, the run's n-th event]
  it.each<[string, (n: number) => Record<string, unknown>]>([
    ['growing deltas', (n) => ({ state: 'delta', message: reply('x'.repeat(n + 1)) })],
    ['events that show nothing', (n) => (n % 2 ? { state: 'delta', message: reply('  ') } : { state: 'delta' })],
  ])('a run that keeps sending %s keeps its stop button past 30 s', async (_name, event) => {
    const bridge = await mount(MAIN);
    await sendText('long');
    for (let t = 0; t < 4; t++) {
      await wait(20_000);
      await chatEvent(bridge, { runId: 'r1', sessionKey: MAIN, ...event(t) });
    }
    expect(typing()).toBe(true);
    expect(calls(bridge, 'get_chat_history')).toHaveLength(1);
    await wait(30_000);
    expect(typing()).toBe(false);
    expect(calls(bridge, 'get_chat_history')).toHaveLength(2);
  });

  it('a run that ended before the send was answered starts no fallback', async () => {
    const answer = deferred<string>();
    const bridge = await mount(MAIN, { send_to_openclaw: () => answer.promise });
    await sendText('fast');
    await chatEvent(bridge, { runId: 'r1', sessionKey: MAIN, state: 'final', message: reply('done') });
    await act(async () => answer.resolve('r1'));
    await wait(31_000);
    expect(calls(bridge, 'get_chat_history')).toHaveLength(1);
    expect(bubbles().at(-1)).toEqual(['run-r1', 'bot', 'done']);
  });
});

describe('history', () => {
  it('drops a reply that a newer request overtook', async () => {
    const slow = deferred();
    let n = 0;
    const bridge = await mount(MAIN, {
      get_chat_history: ({ sessionKey } = {}) =>
        sessionKey === MAIN && n++ === 0 ? slow.promise : { messages: [{ role: 'user', content: `in ${String(sessionKey)}` }] },
    });
    await act(async () => useChatSessionStore.getState().setCurrentSessionKey(OTHER));
    await flush();
    await act(async () => slow.resolve({ messages: [{ role: 'user', content: 'stale' }] }));
    expect(bubbles()).toEqual([['history-0', 'user', `in ${OTHER}`]]);
    expect(calls(bridge, 'get_chat_history')).toEqual([{ limit: 100, sessionKey: MAIN }, { limit: 100, sessionKey: OTHER }]);
    expect(useChatSessionStore.getState().sessionTitles[OTHER]).toBe(`in ${OTHER}`);
    expect(screen.getByRole('heading').textContent).toBe(`in ${OTHER}`);
  });

  it('a failure shows the welcome', async () => {
    await mount(MAIN, { get_chat_history: rejects('Request timeout') });
    expect(bubbles().map((b) => b[0])).toEqual(['welcome']);
    expect(console.error).toHaveBeenCalledWith('Failed to load chat history:', 'Request timeout');
  });
});

describe('clearing and deleting', () => {
  it('clearing the main session resets it and reloads its history', async () => {
    const bridge = await mount(MAIN, { get_chat_history: returns({ messages: [{ role: 'user', content: 'old' }] }) });
    useChatSessionStore.getState().rememberSessionTitle(MAIN, 'old');
    fireEvent.click(screen.getByTitle('清空当前会话'));
    expect(screen.getByText('确定要清空当前主会话的聊天记录和运行上下文吗？会话入口会保留，但历史内容会被重置。')).toBeTruthy();
    fireEvent.click(screen.getByText('确认清空'));
    await flush();
    expect(calls(bridge, 'reset_chat_session')).toEqual([{ sessionKey: MAIN }]);
    expect(calls(bridge, 'get_chat_history')).toHaveLength(2);
    expect(useChatSessionStore.getState().sessionTitles[MAIN]).toBe('old');
    expect(useChatSessionStore.getState().currentSessionKey).toBe(MAIN);
    expect(screen.queryByTestId('chat-confirm')).toBeNull();
  });

  it('deleting another session goes to a new chat; a failure only closes the dialog', async () => {
    const bridge = await mount(OTHER, { delete_chat_session: rejects('gone') });
    fireEvent.click(screen.getByTitle('删除当前会话'));
    fireEvent.click(screen.getByText('确认删除'));
    await flush();
    expect(console.error).toHaveBeenCalledWith('Failed to delete session:', 'gone');
    expect(screen.queryByTestId('chat-confirm')).toBeNull();
    expect(useChatSessionStore.getState().currentSessionKey).toBe(OTHER);

    bridge.answer('delete_chat_session', returns({ ok: true }));
    fireEvent.click(screen.getByTitle('删除当前会话'));
    fireEvent.click(screen.getByText('确认删除'));
    await flush();
    expect(useChatSessionStore.getState().currentSessionKey).toBe(NEW_CHAT_SESSION_KEY);
    expect(screen.getByRole('heading').textContent).toBe('新对话');
    expect(screen.getByTitle('当前没有可操作的会话').hasAttribute('disabled')).toBe(true);
  });
});

describe('after an approval', () => {
  const pending = (sessionKey: string) =>
    act(() =>
      useExecApprovalStore.setState({
        pending: { a1: { id: 'a1', request: { command: 'ls', sessionKey }, createdAtMs: 1, expiresAtMs: Date.now() + 60_000 } },
      }),
    );

  it('"始终允许" reloads the request\'s session at 3 s and sends "继续" to it at 3.5 s', async () => {
    const bridge = await mount(OTHER, { resolve_exec_approval: returns({ ok: true }) });
    await pending(` ${OTHER} `);
    fireEvent.click(screen.getByText('始终允许'));
    await flush();
    await wait(3000);
    expect(calls(bridge, 'get_chat_history')).toHaveLength(2);
    expect(calls(bridge, 'send_chat_ws')).toEqual([]);
    await wait(500);
    expect(calls(bridge, 'send_chat_ws')).toEqual([{ message: '继续', sessionKey: OTHER }]);
    expect(typing()).toBe(true);
    fireEvent.click(screen.getByTitle('停止生成'));
    await flush();
    expect(calls(bridge, 'abort_chat')).toEqual([{ runId: 'r2', sessionKey: OTHER }]);
  });

  it('a request of another session reloads nothing here and continues there', async () => {
    const bridge = await mount(MAIN, { resolve_exec_approval: returns({ ok: true }) });
    await pending('');
    await act(async () => useChatSessionStore.getState().setCurrentSessionKey(OTHER));
    await flush();
    fireEvent.click(screen.getByText('始终允许'));
    await flush();
    await wait(3500);
    expect(calls(bridge, 'get_chat_history')).toEqual([{ limit: 100, sessionKey: MAIN }, { limit: 100, sessionKey: OTHER }]);
    expect(calls(bridge, 'send_chat_ws')).toEqual([{ message: '继续', sessionKey: MAIN }]);
    expect(typing()).toBe(false);
  });

  it('"允许执行" only reloads, "拒绝" does nothing, and a failed follow-up ends the wait', async () => {
    const bridge = await mount(MAIN, { resolve_exec_approval: returns({ ok: true }), send_chat_ws: rejects('Request timeout') });
    await pending(MAIN);
    fireEvent.click(screen.getByText('拒绝'));
    await flush();
    await wait(4000);
    expect(calls(bridge, 'get_chat_history')).toHaveLength(1);

    await pending(MAIN);
    fireEvent.click(screen.getByText('允许执行'));
    await flush();
    await wait(4000);
    expect(calls(bridge, 'get_chat_history')).toHaveLength(2);
    expect(calls(bridge, 'send_chat_ws')).toEqual([]);

    await pending(MAIN);
    fireEvent.click(screen.getByText('始终允许'));
    await flush();
    await wait(3500);
    expect(console.error).toHaveBeenCalledWith('[approval] follow-up send failed:', 'Request timeout');
    expect(typing()).toBe(false);
  });
});

describe('the node picker', () => {
  it('is neither shown nor offers a chip with node features off', async () => {
    const bridge = await mount(MAIN);
    type('@');
    expect(screen.queryByTestId('node-picker')).toBeNull();
    expect(calls(bridge, 'list_openclaw_nodes')).toEqual([]);
  });

  it('picks a node with the keys, sends to it, and lets Backspace drop it', async () => {
    const bridge = await mount(MAIN, { list_openclaw_nodes: returns({ nodes: [JIA, { nodeId: 'n-yi', displayName: '乙', connected: true, remoteIp: '10.0.0.2' }] }) }, true);
    type('看 @');
    const options = () => screen.getAllByRole('option').map((o) => [o.textContent, o.getAttribute('aria-selected')]);
    expect(options()).toEqual([['节甲n-jia', 'true'], ['节乙n-yi · 10.0.0.2', 'false']]);
    press('ArrowUp');
    expect(options().map((o) => o[1])).toEqual(['false', 'true']);
    press('Escape');
    expect(screen.queryByTestId('node-picker')).toBeNull();
    type('看 @甲');
    expect(options()).toEqual([['节甲n-jia', 'true']]);
    press('Enter');
    expect(screen.getByTestId('node-chip').textContent).toBe('@【甲】×');
    expect(input().value).toBe('看 ');

    await sendText('看下磁盘');
    expect(calls(bridge, 'set_chat_exec_target')).toEqual([{ sessionKey: MAIN, nodeId: 'n-jia' }]);
    expect(calls(bridge, 'send_to_openclaw')[0]?.message).toBe(`${buildRemoteNodeContext(JIA)}\n看下磁盘`);
    expect(bubbles().at(-1)?.[2]).toContain('@【甲】 看下磁盘');

    await chatEvent(bridge, { runId: 'r1', sessionKey: MAIN, state: 'final', message: reply('ok') });
    expect(screen.getByTestId('node-chip')).toBeTruthy();
    press('Backspace');
    expect(screen.queryByTestId('node-chip')).toBeNull();
  });

  it('says when the gateway is not connected', async () => {
    await mount(MAIN, { get_openclaw_ws_status: returns({ connected: false, error: null }) }, true);
    type('@');
    expect(screen.getByText('本地 OpenClaw 未连接，暂时不能选择节点。')).toBeTruthy();
    expect(screen.getByText('网关断开')).toBeTruthy();
  });
});
