import { beforeEach, describe, expect, it, vi } from 'vitest';
import { deferred, installFakeBridge, rejects, returns } from '../../test/fakeBridge';
import { requestLogout } from '../../api/logoutBus';
import { createAuthStore } from './authStore';

const USER = { id: 42, phone: '13800000000', nickname: 'n', quota: 3 };
const DEVICE = { id: 7, device_name: 'Brontal', wechat_bind: false, ws_connected: false, siri_key: 'sk' };

const signIn = () => {
  localStorage.setItem('token', 'tok');
  localStorage.setItem('user', JSON.stringify(USER));
  localStorage.setItem('currentDevice', JSON.stringify(DEVICE));
};

// fetch answering GET /devices/{id} with the given reply; the calls are kept.
function stubDeviceFetch(reply: { status: number; body?: unknown }) {
  const urls: string[] = [];
  vi.stubGlobal(
    'fetch',
    vi.fn(async (url: string) => {
      urls.push(url);
      return new Response(reply.body === undefined ? null : JSON.stringify(reply.body), {
        status: reply.status,
        headers: { 'Content-Type': 'application/json' },
      });
    }),
  );
  return urls;
}

beforeEach(() => {
  for (const level of ['log', 'warn', 'error'] as const) vi.spyOn(console, level).mockImplementation(() => {});
});

describe('initial state from local storage', () => {
  // [stored user text, expected user, key kept]
  const cases: Array<[string, string, unknown, boolean]> = [
    ['a stored object', JSON.stringify(USER), USER, true],
    ['a torn write', '{"id":42,"pho', null, false],
    ['an array', '[1,2]', null, false],
    ['null', 'null', null, false],
    ['a number', '42', null, false],
    ['a text', '"user"', null, false],
  ];
  it.each(cases)('user and device from %s', (_name, text, expected, kept) => {
    localStorage.setItem('user', text);
    localStorage.setItem('currentDevice', text);
    const s = createAuthStore().getState();
    expect(s.user).toEqual(expected);
    expect(s.currentDevice).toEqual(expected);
    expect(localStorage.getItem('user') !== null).toBe(kept);
    expect(localStorage.getItem('currentDevice') !== null).toBe(kept);
  });

  // [stored token, stored user text, signed in]
  const signIns: Array<[string | null, string | null, boolean]> = [
    ['tok', JSON.stringify(USER), true],
    [null, JSON.stringify(USER), false],
    ['tok', null, false],
    ['tok', '{"id":42,"pho', false],
    ['tok', JSON.stringify({ phone: '13800000000' }), false],
    ['tok', JSON.stringify({ ...USER, id: '42' }), false],
  ];
  it.each(signIns)('token %j with user %j signs in: %j', (token, user, authenticated) => {
    if (token) localStorage.setItem('token', token);
    if (user) localStorage.setItem('user', user);
    localStorage.setItem('currentDevice', JSON.stringify(DEVICE));
    const s = createAuthStore().getState();
    expect([s.token !== null, s.isAuthenticated]).toEqual([authenticated, authenticated]);
    expect([s.connectionStatus, s.callbackPort, s.isInitializingClient]).toEqual(['disconnected', null, false]);
    // A token without its user is no sign-in: none of its keys stays behind.
    if (token && !authenticated) {
      expect(['token', 'user', 'currentDevice'].map((k) => localStorage.getItem(k))).toEqual([null, null, null]);
    }
  });
});

describe('initClient', () => {
  it('starts the link, then refreshes the device, then reports connected', async () => {
    signIn();
    const bridge = installFakeBridge({ init_client: returns(30889) });
    const urls = stubDeviceFetch({ status: 200, body: { id: 7, ws_connected: true, extra: 'x' } });
    const store = createAuthStore();
    const run = store.getState().initClient('ws://localhost:18080');
    expect(store.getState().connectionStatus).toBe('connecting');
    expect(store.getState().isInitializingClient).toBe(true);
    await run;
    expect(bridge.calls).toEqual([
      { cmd: 'init_client', args: { params: { user_id: 42, device_id: 7, token: 'tok', gateway_url: 'ws://localhost:18080' } } },
    ]);
    expect(urls).toEqual(['http://localhost:18080/api/v1/devices/7']);
    const s = store.getState();
    expect([s.connectionStatus, s.callbackPort, s.isInitializingClient]).toEqual(['connected', 30889, false]);
    expect(s.currentDevice).toEqual({ ...DEVICE, ws_connected: true, extra: 'x' });
    expect(JSON.parse(localStorage.getItem('currentDevice')!)).toEqual(s.currentDevice);
  });

  it('skips a second start while one runs', async () => {
    signIn();
    const pending = deferred<number>();
    const bridge = installFakeBridge({ init_client: () => pending.promise });
    stubDeviceFetch({ status: 200, body: {} });
    const store = createAuthStore();
    const first = store.getState().initClient('ws://a');
    await store.getState().initClient('ws://a');
    expect(bridge.commands()).toEqual(['init_client']);
    expect(console.log).toHaveBeenCalledWith('[initClient] Already initializing, skipping...');
    pending.resolve(30889);
    await first;
    expect(store.getState().connectionStatus).toBe('connected');
  });

  it.each(['token', 'user', 'currentDevice'])('does nothing without a stored %s', async (missing) => {
    signIn();
    localStorage.removeItem(missing);
    const bridge = installFakeBridge({ init_client: returns(30889) });
    const store = createAuthStore();
    await store.getState().initClient('ws://a');
    expect(bridge.calls).toEqual([]);
    expect(store.getState().connectionStatus).toBe('disconnected');
  });

  it('ends connected with the port when the device refresh fails', async () => {
    signIn();
    installFakeBridge({ init_client: returns(30889) });
    stubDeviceFetch({ status: 500 });
    const store = createAuthStore();
    await store.getState().initClient('ws://a');
    expect([store.getState().connectionStatus, store.getState().callbackPort]).toEqual(['connected', 30889]);
    expect(store.getState().currentDevice).toEqual(DEVICE);
    expect(vi.mocked(console.warn).mock.calls[0][0]).toBe('[initClient] Failed to refresh device:');
  });

  it('keeps an empty device reply from changing the device', async () => {
    signIn();
    installFakeBridge({ init_client: returns(30889) });
    stubDeviceFetch({ status: 200 });
    const store = createAuthStore();
    await store.getState().initClient('ws://a');
    expect(store.getState().currentDevice).toEqual(DEVICE);
  });

  it('reports a failed start as disconnected and does not throw', async () => {
    signIn();
    installFakeBridge({ init_client: rejects('OpenClaw 未就绪，请先等待启动完成') });
    const urls = stubDeviceFetch({ status: 200, body: {} });
    const store = createAuthStore();
    await expect(store.getState().initClient('ws://a')).resolves.toBeUndefined();
    expect([store.getState().connectionStatus, store.getState().isInitializingClient]).toEqual(['disconnected', false]);
    expect(urls).toEqual([]);
    expect(console.error).toHaveBeenCalledWith('Failed to init client:', 'OpenClaw 未就绪，请先等待启动完成');
  });
});

describe('sign-in record', () => {
  it('logout releases the client without waiting and clears only the sign-in keys', async () => {
    signIn();
    localStorage.setItem('kavri.currentChatSessionKey', 'agent:main:x');
    const never = deferred();
    const bridge = installFakeBridge({ cleanup_client: () => never.promise });
    const store = createAuthStore();
    store.setState({ connectionStatus: 'connected', callbackPort: 30889 });
    store.getState().logout();
    expect(bridge.commands()).toEqual(['cleanup_client']);
    const s = store.getState();
    expect([s.token, s.user, s.currentDevice, s.isAuthenticated, s.connectionStatus, s.callbackPort, s.isInitializingClient])
      .toEqual([null, null, null, false, 'disconnected', null, false]);
    expect(['token', 'user', 'currentDevice'].map((k) => localStorage.getItem(k))).toEqual([null, null, null]);
    expect(localStorage.getItem('kavri.currentChatSessionKey')).toBe('agent:main:x');
  });

  it('logs a failed client release', async () => {
    installFakeBridge({ cleanup_client: rejects('boom') });
    createAuthStore().getState().logout();
    await new Promise((r) => setTimeout(r, 0));
    expect(console.error).toHaveBeenCalledWith('cleanup failed:', 'boom');
  });

  it('setters store what they set', () => {
    installFakeBridge();
    const store = createAuthStore();
    store.getState().setToken('t2');
    store.getState().setUser(USER);
    store.getState().setCurrentDevice(DEVICE);
    expect(localStorage.getItem('token')).toBe('t2');
    expect(JSON.parse(localStorage.getItem('user')!)).toEqual(USER);
    expect(JSON.parse(localStorage.getItem('currentDevice')!)).toEqual(DEVICE);
    expect(store.getState().isAuthenticated).toBe(true);
  });

  it('a new token re-arms the logout of a lost sign-in', () => {
    installFakeBridge();
    expect(requestLogout({ reason: 'unauthorized' })).toBe(true);
    expect(requestLogout({ reason: 'unauthorized' })).toBe(false);
    createAuthStore().getState().setToken('t2');
    expect(requestLogout({ reason: 'unauthorized' })).toBe(true);
  });

  // [reply, quota afterwards]
  const quotas: Array<[{ status: number; body?: unknown }, number]> = [
    [{ status: 200, body: { quota: '12.50' } }, 12.5],
    [{ status: 200, body: { quota: 8 } }, 8],
    [{ status: 200, body: { quota: 'lots' } }, 3],
    [{ status: 200, body: {} }, 3],
    [{ status: 500 }, 3],
  ];
  it.each(quotas)('fetchUserQuota with %j leaves quota %d', async (reply, quota) => {
    signIn();
    stubDeviceFetch(reply);
    const store = createAuthStore();
    await store.getState().fetchUserQuota();
    expect(store.getState().user?.quota).toBe(quota);
    expect(JSON.parse(localStorage.getItem('user')!).quota).toBe(quota);
  });

  it('updateUserQuota falls back to the stored user, and does nothing without one', () => {
    const store = createAuthStore();
    store.getState().updateUserQuota(5);
    expect(store.getState().user).toBeNull();
    localStorage.setItem('user', JSON.stringify(USER));
    store.getState().updateUserQuota(5);
    expect(store.getState().user).toEqual({ ...USER, quota: 5 });
  });
});

describe('backend link status', () => {
  it.each([
    [returns({ status: 'connected', message: 'Client is initialized' }), 'connected'],
    [returns({ status: 'disconnected', message: 'Client not initialized' }), 'disconnected'],
    [rejects('boom'), 'disconnected'],
  ])('checkConnectionStatus %#', async (answer, expected) => {
    installFakeBridge({ get_connection_status: answer });
    const store = createAuthStore();
    store.setState({ connectionStatus: 'connecting' });
    await store.getState().checkConnectionStatus();
    expect(store.getState().connectionStatus).toBe(expected);
  });

  it('follows device status events for the current device only', async () => {
    signIn();
    const bridge = installFakeBridge();
    const store = createAuthStore();
    const stop = await store.getState().startDeviceStatusListener();
    bridge.emit('device-status-changed', { device_id: 8, status: 'online' });
    expect(store.getState().currentDevice?.ws_connected).toBe(false);
    bridge.emit('device-status-changed', { device_id: 7, status: 'online' });
    expect(store.getState().currentDevice?.ws_connected).toBe(true);
    bridge.emit('device-status-changed', { device_id: 7, status: 'offline' });
    expect(JSON.parse(localStorage.getItem('currentDevice')!).ws_connected).toBe(false);
    expect(vi.mocked(console.log).mock.calls.filter((c) => c[0] === '[DeviceStatus] Received:')).toHaveLength(3);
    await stop();
    expect(bridge.listenerCount('device-status-changed')).toBe(0);
  });
});
