import { act } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { deferred, installFakeBridge, returns, type FakeBridge, type ScriptedAnswer } from '../../test/fakeBridge';
import { createAuthStore, useAuthStore } from './authStore';
import { MODEL_CONFIG_MISSING_MESSAGE } from './modelSync';
import { MODEL_CONFIG_MISSING_ALERT, createSessionStore } from './sessionStore';

const USER = { id: 42, phone: '13800138000', quota: 10 };
const DEVICE = { id: 7, device_name: 'Brontal-Linux x86_64', wechat_bind: false, ws_connected: false };
const OFFICIAL = { api_key: 'sk-1', base_url: 'https://llm/v1', models: [{ model_id: 'm-1', model_name: 'M1' }] };
const signedOut = useAuthStore.getState();

type Reply = { status: number; body?: unknown };
type Route = () => Reply | Promise<Reply>;

// The backend's answers by "METHOD path"; each call lands in the bridge's record as
// "REST METHOD path", so one list shows the order of native and backend calls.
function stubBackend(bridge: FakeBridge, routes: Record<string, Route> = {}) {
  const all: Record<string, Route> = {
    'POST /auth/verify-login': () => ({ status: 200, body: { token: 'tok-1', user: USER, api_llm_key: 'sk-1', api_llm_base_url: 'https://llm/v1' } }),
    'GET /models': () => ({ status: 200, body: { models: [{ model_id: 'm-1', name: 'M1' }] } }),
    'POST /devices': () => ({ status: 200, body: DEVICE }),
    'GET /devices/7': () => ({ status: 200, body: DEVICE }),
    ...routes,
  };
  vi.stubGlobal(
    'fetch',
    vi.fn(async (url: string, init: RequestInit) => {
      const key = `${init.method} ${new URL(url).pathname.replace('/api/v1', '')}`;
      bridge.calls.push({ cmd: `REST ${key}`, args: undefined });
      const r = all[key] ? await all[key]() : { status: 404, body: { error: 'no' } };
      return new Response(r.body === undefined ? null : JSON.stringify(r.body), { status: r.status, headers: { 'Content-Type': 'application/json' } });
    }),
  );
}

const native = (overrides: Record<string, ScriptedAnswer> = {}) =>
  installFakeBridge({
    set_official_model_provider: returns(null),
    set_official_model_provider_models: returns(null),
    get_model_config: returns({ provider_key: 'kv', model_id: 'm-1', model_name: 'M1', api_key: 'sk-1', base_url: 'https://llm/v1', official_provider: OFFICIAL, custom_models: [] }),
    set_model_config: returns(null),
    get_device_serial: returns('UUID-1'),
    init_client: returns(30889),
    get_connection_status: returns({ status: 'connected', message: 'Client is initialized' }),
    cleanup_client: returns(null),
    ...overrides,
  });

// Only what the session did: the shell's own calls and the link's device refresh are noise here.
const steps = (bridge: FakeBridge) => bridge.commands().filter((c) => !c.startsWith('plugin:') && c !== 'REST GET /devices/7');

function storeSignIn(device: typeof DEVICE | null) {
  localStorage.setItem('token', 'tok-0');
  localStorage.setItem('user', JSON.stringify(USER));
  if (device) localStorage.setItem('currentDevice', JSON.stringify(device));
  const { token, user, isAuthenticated, currentDevice } = createAuthStore().getState();
  useAuthStore.setState({ token, user, isAuthenticated, currentDevice });
}

beforeEach(() => {
  for (const level of ['log', 'warn', 'error'] as const) vi.spyOn(console, level).mockImplementation(() => {});
  vi.spyOn(navigator, 'platform', 'get').mockReturnValue('Linux x86_64');
});
afterEach(() => useAuthStore.setState(signedOut, true));

describe('a fresh sign-in', () => {
  it('stores the sign-in, then syncs the models, registers the device, starts the link and reads its status', async () => {
    const bridge = native();
    stubBackend(bridge);
    await createSessionStore().getState().signIn('13800138000', '123456');
    expect(steps(bridge)).toEqual([
      'REST POST /auth/verify-login',
      'set_official_model_provider',
      'REST GET /models',
      'set_official_model_provider_models',
      'get_model_config',
      'get_device_serial',
      'REST POST /devices',
      'init_client',
      'get_connection_status',
    ]);
    const s = useAuthStore.getState();
    expect([s.token, s.user, s.currentDevice?.id, s.connectionStatus, s.callbackPort]).toEqual(['tok-1', USER, 7, 'connected', 30889]);
  });

  it.each([
    ['a reply without a token', { user: USER }],
    ['a reply without a user', { token: 'tok-1' }],
  ])('%s is refused and stores nothing', async (_name, body) => {
    const bridge = native();
    stubBackend(bridge, { 'POST /auth/verify-login': () => ({ status: 200, body }) });
    await expect(createSessionStore().getState().signIn('13800138000', '123456')).rejects.toThrow('登录失败');
    expect(localStorage.getItem('token')).toBeNull();
    expect(steps(bridge)).toEqual(['REST POST /auth/verify-login']);
  });

  it('models without credentials alert and sign out again, and the page gets the text', async () => {
    const alert = vi.spyOn(window, 'alert').mockImplementation(() => {});
    const bridge = native({
      get_model_config: returns({ provider_key: 'kv', model_id: '', model_name: '', api_key: '', base_url: '',
        official_provider: { api_key: '', base_url: '', models: OFFICIAL.models }, custom_models: [] }),
    });
    stubBackend(bridge, { 'POST /auth/verify-login': () => ({ status: 200, body: { token: 'tok-1', user: USER } }) });
    await expect(createSessionStore().getState().signIn('13800138000', '123456')).rejects.toThrow(MODEL_CONFIG_MISSING_MESSAGE);
    expect(alert).toHaveBeenCalledWith(MODEL_CONFIG_MISSING_ALERT);
    expect(useAuthStore.getState().isAuthenticated).toBe(false);
    expect(steps(bridge)).not.toContain('REST POST /devices');
    expect(steps(bridge)).toContain('cleanup_client');
  });
});

describe('a start-up already signed in', () => {
  it('without a device: registers it, then starts the link, then syncs the models', async () => {
    storeSignIn(null);
    const bridge = native();
    stubBackend(bridge);
    await createSessionStore().getState().resume();
    expect(steps(bridge)).toEqual([
      'get_device_serial',
      'REST POST /devices',
      'init_client',
      'get_connection_status',
      'REST GET /models',
      'set_official_model_provider_models',
      'get_model_config',
    ]);
    expect(bridge.calls.find((c) => c.cmd === 'init_client')?.args).toEqual({
      params: { user_id: 42, device_id: 7, token: 'tok-0', gateway_url: 'ws://localhost:18080' },
    });
  });

  it('runs once per signed-in period', async () => {
    storeSignIn(DEVICE);
    const bridge = native();
    stubBackend(bridge);
    const session = createSessionStore();
    await Promise.all([session.getState().resume(), session.getState().resume()]);
    await session.getState().resume();
    expect(bridge.commands().filter((c) => c === 'init_client')).toHaveLength(1);
  });

  it('a registration failing three times shows the banner and starts no link', async () => {
    vi.useFakeTimers();
    storeSignIn(null);
    const bridge = native();
    stubBackend(bridge, { 'POST /devices': () => ({ status: 500, body: { error: '服务繁忙' } }) });
    const session = createSessionStore();
    const run = session.getState().resume();
    await vi.advanceTimersByTimeAsync(10_000);
    await run;
    expect(steps(bridge).filter((c) => c === 'REST POST /devices')).toHaveLength(3);
    expect(steps(bridge)).not.toContain('init_client');
    expect(session.getState().registrationFailure).toBe('服务繁忙');
    // The models still sync; a sign-out clears the banner.
    expect(steps(bridge)).toContain('get_model_config');
    act(() => useAuthStore.getState().logout());
    expect(session.getState().registrationFailure).toBe('');
  });

  it('a missing official credential alerts and signs out', async () => {
    storeSignIn(DEVICE);
    const alert = vi.spyOn(window, 'alert').mockImplementation(() => {});
    const bridge = native({
      get_model_config: returns({ provider_key: 'kv', model_id: '', model_name: '', api_key: '', base_url: '',
        official_provider: { api_key: '', base_url: '', models: OFFICIAL.models }, custom_models: [] }),
    });
    stubBackend(bridge);
    await createSessionStore().getState().resume();
    expect(alert).toHaveBeenCalledWith(MODEL_CONFIG_MISSING_ALERT);
    expect(console.error).toHaveBeenCalledWith('[App] Failed to sync model config on startup:', expect.objectContaining({ message: MODEL_CONFIG_MISSING_MESSAGE }));
    expect(useAuthStore.getState().isAuthenticated).toBe(false);
  });

  it('a token without a user is signed out and starts nothing', async () => {
    localStorage.setItem('token', 'tok-0');
    localStorage.setItem('user', '{"id":42,"pho');
    const { token, user, isAuthenticated } = createAuthStore().getState();
    useAuthStore.setState({ token, user, isAuthenticated });
    const bridge = native();
    stubBackend(bridge);
    await createSessionStore().getState().resume();
    expect(useAuthStore.getState().isAuthenticated).toBe(false);
    expect(['token', 'user'].map((k) => localStorage.getItem(k))).toEqual([null, null]);
    expect(bridge.calls).toEqual([]);
  });
});

describe('a sign-out while a start-up runs', () => {
  // Where the sign-out lands: that step is held until the sign-out has happened.
  type Hold = (step: () => Promise<void>) => { native?: Record<string, ScriptedAnswer>; routes?: Record<string, Route> };
  const cases: Array<[string, typeof DEVICE | null, Hold]> = [
    ['during the registration', null, (step) => ({ routes: { 'POST /devices': () => step().then(() => ({ status: 200, body: DEVICE })) } })],
    ['during the link start', DEVICE, (step) => ({ native: { init_client: () => step().then(() => 30889) } })],
    ['during the device refresh', DEVICE, (step) => ({ routes: { 'GET /devices/7': () => step().then(() => ({ status: 200, body: DEVICE })) } })],
    ['during the link status', DEVICE, (step) => ({ native: { get_connection_status: () => step().then(() => ({ status: 'connected' })) } })],
  ];
  it.each(cases)('%s: nothing of the old sign-in continues', async (_name, device, hold) => {
    storeSignIn(device);
    const reached = deferred<void>();
    const gate = deferred<void>();
    const { native: answers, routes } = hold(() => {
      reached.resolve();
      return gate.promise;
    });
    const bridge = native(answers);
    stubBackend(bridge, routes);
    const run = createSessionStore().getState().resume();
    await reached.promise;
    act(() => useAuthStore.getState().logout());
    const before = bridge.commands().length;
    gate.resolve();
    await run;
    // After the sign-out at most the release of a link that came up for it.
    expect(bridge.commands().slice(before).filter((c) => c !== 'cleanup_client')).toEqual([]);
    const s = useAuthStore.getState();
    expect([s.isAuthenticated, s.currentDevice, s.connectionStatus, s.callbackPort]).toEqual([false, null, 'disconnected', null]);
    expect(localStorage.getItem('currentDevice')).toBeNull();
  });

  it('a link that came up after the sign-out is released again', async () => {
    storeSignIn(DEVICE);
    const started = deferred<number>();
    const bridge = native({ init_client: () => started.promise });
    stubBackend(bridge);
    const run = createSessionStore().getState().resume();
    await vi.waitFor(() => expect(bridge.commands()).toContain('init_client'));
    act(() => useAuthStore.getState().logout());
    started.resolve(30889);
    await run;
    expect(bridge.commands().filter((c) => c === 'cleanup_client')).toHaveLength(2);
  });
});
