import { beforeEach, describe, expect, it, vi } from 'vitest';
import { NEW_CHAT_SESSION_KEY } from './sessionTitles';
import { deferred, installFakeBridge, rejects, returns } from '../../test/fakeBridge';
import { createChatSessionStore } from './chatSessionStore';

const KEY = 'kavri.currentChatSessionKey';
const TITLES = 'kavri.chatSessionTitles';
const madeUp = (key: string) => ({ key, label: '未命名对话', updatedAt: null, isPlaceholder: true });

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

describe('initial state', () => {
  it.each([
    [null, NEW_CHAT_SESSION_KEY, []],
    ['   ', NEW_CHAT_SESSION_KEY, []],
    [` ${NEW_CHAT_SESSION_KEY} `, NEW_CHAT_SESSION_KEY, []],
    [' agent:main:a ', 'agent:main:a', [madeUp('agent:main:a')]],
  ])('stored key %j opens %j', (stored, current, sessions) => {
    if (stored !== null) localStorage.setItem(KEY, stored);
    const s = createChatSessionStore().getState();
    expect(s.currentSessionKey).toBe(current);
    expect(s.sessions).toEqual(sessions);
    expect(s.freshSessionKey).toBeNull();
  });

  it.each([
    ['{"a":"标题","b":"  ","c":3,"d":" x "}', { a: '标题', d: ' x ' }],
    ['["a"]', {}],
    ['{torn', {}],
  ])('titles from %j', (stored, titles) => {
    localStorage.setItem(TITLES, stored);
    expect(createChatSessionStore().getState().sessionTitles).toEqual(titles);
  });
});

describe('fetchSessions', () => {
  it('takes the gateway order, merges over old rows and drops rows no longer listed', async () => {
    const bridge = installFakeBridge({
      list_chat_sessions: returns({ sessions: [{ key: 'b', label: 'B2' }, { key: 'c', derivedTitle: 'C' }, { nokey: 1 }] }),
    });
    const store = createChatSessionStore();
    store.setState({
      currentSessionKey: 'b',
      sessions: [
        { key: 'a', label: 'A' },
        { key: 'b', label: 'B', lastMessagePreview: 'kept', isPlaceholder: true },
      ],
    });
    await store.getState().fetchSessions();
    expect(bridge.calls).toEqual([{ cmd: 'list_chat_sessions', args: { limit: 50 } }]);
    expect(store.getState().sessions).toEqual([
      { key: 'b', label: 'B2', lastMessagePreview: 'kept', isPlaceholder: false },
      { key: 'c', derivedTitle: 'C', isPlaceholder: false },
    ]);
    expect(store.getState().isLoadingSessions).toBe(false);
  });

  // [name, answer, current key, expected keys]
  const cases: Array<[string, ReturnType<typeof returns>, string, string[]]> = [
    ['open session missing from the list goes first', returns({ sessions: [{ key: 'x' }] }), 'gone', ['gone', 'x']],
    ['placeholder adds no row', returns({ sessions: [{ key: 'x' }] }), NEW_CHAT_SESSION_KEY, ['x']],
    ['a reply without a list empties it', returns({ sessions: 'no' }), NEW_CHAT_SESSION_KEY, []],
    ['a failure keeps the old list and adds the open session', rejects('OpenClaw not connected'), 'gone', ['gone', 'old']],
  ];
  it.each(cases)('%s', async (_name, answer, current, keys) => {
    installFakeBridge({ list_chat_sessions: answer });
    const store = createChatSessionStore();
    store.setState({ currentSessionKey: current, sessions: [{ key: 'old' }] });
    await store.getState().fetchSessions(10);
    expect(store.getState().sessions.map((s) => s.key)).toEqual(keys);
    expect(store.getState().isLoadingSessions).toBe(false);
  });

  it('logs a failure', async () => {
    installFakeBridge({ list_chat_sessions: rejects('boom') });
    await createChatSessionStore().getState().fetchSessions();
    expect(console.error).toHaveBeenCalledWith('Failed to fetch chat sessions:', 'boom');
  });
});

describe('switching and titles', () => {
  it('setCurrentSessionKey stores the trimmed key, keeps a matching fresh key and adds a row', () => {
    const store = createChatSessionStore();
    store.setState({ freshSessionKey: 'k1', sessions: [{ key: 'k2' }] });
    store.getState().setCurrentSessionKey(' k1 ');
    expect([store.getState().currentSessionKey, store.getState().freshSessionKey]).toEqual(['k1', 'k1']);
    expect(store.getState().sessions.map((s) => s.key)).toEqual(['k1', 'k2']);
    expect(localStorage.getItem(KEY)).toBe('k1');
    store.getState().setCurrentSessionKey('k2');
    expect(store.getState().freshSessionKey).toBeNull();
    expect(store.getState().sessions.map((s) => s.key)).toEqual(['k1', 'k2']);
    store.getState().setCurrentSessionKey('  ');
    expect(store.getState().currentSessionKey).toBe(NEW_CHAT_SESSION_KEY);
  });

  it('enterNewChat opens the placeholder', () => {
    const store = createChatSessionStore();
    store.setState({ currentSessionKey: 'k', freshSessionKey: 'k' });
    store.getState().enterNewChat();
    expect([store.getState().currentSessionKey, store.getState().freshSessionKey]).toEqual([NEW_CHAT_SESSION_KEY, null]);
    expect(localStorage.getItem(KEY)).toBe(NEW_CHAT_SESSION_KEY);
  });

  it('remembers collapsed titles, not for the placeholder or blank titles', () => {
    const store = createChatSessionStore();
    const s = () => store.getState();
    s().rememberSessionTitle('k', '  hello   big\n world ');
    s().rememberSessionTitle(NEW_CHAT_SESSION_KEY, 'ignored');
    s().rememberSessionTitle('', 'ignored');
    s().rememberSessionTitle('j', ' \n ');
    expect(s().sessionTitles).toEqual({ k: 'hello big world' });
    expect(JSON.parse(localStorage.getItem(TITLES)!)).toEqual({ k: 'hello big world' });

    const setItem = vi.spyOn(Storage.prototype, 'setItem');
    s().rememberSessionTitle('k', 'hello big world');
    expect(setItem).not.toHaveBeenCalled();

    s().clearSessionTitle('k');
    s().clearSessionTitle('constructor');
    expect(s().sessionTitles).toEqual({});
    expect(setItem).toHaveBeenCalledTimes(1);
    expect(localStorage.getItem(TITLES)).toBe('{}');
  });
});

describe('createSession', () => {
  it('creates without a label, runs the callback, opens the new session first and refreshes', async () => {
    const order: string[] = [];
    const bridge = installFakeBridge({
      create_chat_session: returns({ key: ' agent:main:brontal-1 ', entry: { label: '  ' } }),
      list_chat_sessions: () => {
        order.push('fetch');
        return { sessions: [{ key: 'agent:main:brontal-1', label: 'from gateway' }, { key: 'old' }] };
      },
    });
    const store = createChatSessionStore();
    store.setState({ sessions: [{ key: 'old' }] });
    vi.spyOn(Date, 'now').mockReturnValue(1234);
    const key = await store.getState().createSession({
      beforeSwitch: (k) => order.push(`callback ${k} while ${store.getState().currentSessionKey}`),
    });
    expect(key).toBe('agent:main:brontal-1');
    expect(bridge.calls[0]).toEqual({ cmd: 'create_chat_session', args: {} });
    expect(order).toEqual([`callback agent:main:brontal-1 while ${NEW_CHAT_SESSION_KEY}`, 'fetch']);
    const s = store.getState();
    expect([s.currentSessionKey, s.freshSessionKey, s.isCreatingSession]).toEqual([key, key, false]);
    expect(localStorage.getItem(KEY)).toBe(key);
    expect(s.sessions[0]).toEqual({ key, label: 'from gateway', updatedAt: 1234, isPlaceholder: false });
  });

  it('puts the new row first with its label before the refresh answers', async () => {
    const list = deferred();
    installFakeBridge({
      create_chat_session: returns({ key: 'n', entry: { label: ' 标签 ' } }),
      list_chat_sessions: () => list.promise,
    });
    const store = createChatSessionStore();
    store.setState({ sessions: [{ key: 'a' }, { key: 'n' }] });
    const run = store.getState().createSession();
    await vi.waitFor(() => expect(store.getState().sessions[0].label).toBe('标签'));
    expect(store.getState().sessions.map((s) => [s.key, s.isPlaceholder])).toEqual([['n', true], ['a', undefined]]);
    expect(store.getState().isCreatingSession).toBe(true);
    list.resolve({ sessions: [] });
    await run;
  });

  it.each([
    ['a failed create', rejects('OpenClaw not connected'), 'OpenClaw not connected'],
    ['a reply without a key', returns({ entry: {} }), 'create_chat_session returned no session key'],
  ])('%s reaches the caller and changes nothing', async (_name, answer, message) => {
    installFakeBridge({ create_chat_session: answer });
    const store = createChatSessionStore();
    store.setState({ currentSessionKey: 'k', sessions: [{ key: 'k' }] });
    const error = await store.getState().createSession().catch((e: unknown) => e);
    expect(typeof error === 'string' ? error : (error as Error).message).toBe(message);
    expect([store.getState().currentSessionKey, store.getState().isCreatingSession]).toEqual(['k', false]);
    expect(store.getState().sessions).toEqual([{ key: 'k' }]);
  });
});
