import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { requestLogout } from './api/logoutBus';
import { App } from './App';
import { MODEL_CONFIG_MISSING_MESSAGE, useAuthStore } from './features/session';
import { deferred, installFakeBridge, rejects, returns, type FakeBridge } from './test/fakeBridge';

const USER = { id: 42, phone: '13800138000', nickname: '用户8000', quota: 12.5 };
const DEVICE = { id: 7, device_name: 'Brontal-Linux', wechat_bind: false, ws_connected: false };
const MODELS = [{ model_id: 'm-1', name: 'Model One' }];
const PORT = '18889 端口已被其他进程占用，当前不会自动关闭未知进程，请先手动关闭后再启动。brontal 日志：/h/.brontal/logs/b.log';
const updater = { check: async () => null, relaunch: async () => {} };

const signedOut = useAuthStore.getState();

function signIn(device: typeof DEVICE | null = DEVICE) {
  localStorage.setItem('token', 'tok');
  useAuthStore.setState({ token: 'tok', user: USER, isAuthenticated: true, currentDevice: device });
}

// The backend: the calls are kept; /devices answers with `devices` in turn.
function stubBackend(devices: Array<{ status: number; body: unknown }> = [{ status: 200, body: DEVICE }]) {
  const calls: string[] = [];
  vi.stubGlobal(
    'fetch',
    vi.fn(async (url: string, init: RequestInit) => {
      const path = new URL(url).pathname.replace('/api/v1', '');
      calls.push(`${init.method} ${path}`);
      const json = (status: number, body: unknown) =>
        new Response(JSON.stringify(body), { status, headers: { 'Content-Type': 'application/json' } });
      if (path === '/auth/verify-login') return json(200, { token: 'tok', user: USER, api_llm_key: 'k', api_llm_base_url: 'u' });
      if (path === '/models') return json(200, { models: MODELS });
      if (path === '/pay/user-info') return json(200, { quota: 12.5 });
      if (path === '/devices' && init.method === 'POST') {
        const next = devices.length > 1 ? devices.shift()! : devices[0];
        return json(next.status, next.body);
      }
      if (path.startsWith('/devices/')) return json(200, DEVICE);
      return json(404, { error: 'no such call' });
    }),
  );
  return calls;
}

const nativeScript = {
  bootstrap_openclaw: returns(null),
  get_connection_status: returns({ status: 'connected', message: 'Client is initialized' }),
  init_client: returns(30889),
  list_chat_sessions: returns({ sessions: [] }),
  get_model_config: returns({
    provider_key: 'kv', model_id: 'm-1', model_name: 'Model One', api_key: 'k', base_url: 'u',
    official_provider: { api_key: 'k', base_url: 'u', models: [{ model_id: 'm-1', model_name: 'Model One' }] }, custom_models: [],
  }),
  set_official_model_provider_models: returns(null),
  get_device_serial: returns('UUID-1'),
  cleanup_client: returns(null),
  'plugin:window|set_title': returns(null),
};

beforeEach(() => {
  for (const level of ['log', 'warn', 'error'] as const) vi.spyOn(console, level).mockImplementation(() => {});
});
afterEach(() => {
  useAuthStore.setState(signedOut, true);
});

const mount = async () => {
  render(<App updater={updater} />);
  await act(async () => {});
};

describe('start-up', () => {
  it('listens to progress before it starts the bootstrap, and replaces a reported row in place', async () => {
    const boot = deferred<null>();
    const bridge = installFakeBridge({ ...nativeScript, bootstrap_openclaw: () => boot.promise });
    await mount();
    const order = bridge.calls.map((c) => (c.cmd === 'plugin:event|listen' ? `listen ${c.args?.event}` : c.cmd));
    expect(order.indexOf('listen bootstrap-progress')).toBeLessThan(order.indexOf('bootstrap_openclaw'));
    expect(screen.getByText('正在启动 Brontal')).toBeTruthy();
    act(() => {
      bridge.emit('bootstrap-progress', { step: 'check-install', message: '检查安装', status: 'running' });
      bridge.emit('bootstrap-progress', { step: 'write-config', message: '写入配置', status: 'running' });
      bridge.emit('bootstrap-progress', { step: 'check-install', message: '安装完整', status: 'done' });
    });
    const rows = Array.from(document.querySelectorAll('[data-step]')).map((r) => [r.getAttribute('data-step'), r.getAttribute('data-status'), r.textContent]);
    expect(rows).toEqual([['check-install', 'done', '安装完整'], ['write-config', 'running', '写入配置']]);
    expect(screen.getByText('启动完成后将自动进入应用')).toBeTruthy();
    // The answer comes after every event of the run: it ends the listening.
    await act(async () => boot.resolve(null));
    expect(screen.getByText('获取验证码')).toBeTruthy();
    expect(bridge.listenerCount('bootstrap-progress')).toBe(0);
  });

  it('a failed step shows in its row, and the failure ends the listening', async () => {
    const boot = deferred<null>();
    const bridge = installFakeBridge({ ...nativeScript, bootstrap_openclaw: () => boot.promise });
    await mount();
    await act(async () => {
      bridge.emit('bootstrap-progress', { step: 'wait-ready', message: 'OpenClaw 网关启动超时', status: 'failed' });
      boot.reject('OpenClaw 网关启动超时。brontal 日志：/l.log');
    });
    expect(screen.getByText('重新启动')).toBeTruthy();
    expect(document.querySelector('[data-step="wait-ready"]')?.getAttribute('data-status')).toBe('failed');
    expect(bridge.listenerCount('bootstrap-progress')).toBe(0);
  });

  it('a port held by a stranger offers only the forced release, which runs the start-up again', async () => {
    const release = deferred<string>();
    let boots = 0;
    const bridge = installFakeBridge({
      ...nativeScript,
      bootstrap_openclaw: () => (++boots === 1 ? Promise.reject(PORT) : Promise.resolve(null)),
      force_kill_openclaw_port_occupants: () => release.promise,
    });
    await mount();
    expect(screen.queryByText('重新启动')).toBeNull();
    expect(screen.getByTestId('startup-error').textContent).toBe('日志：/h/.brontal/logs/b.log');
    fireEvent.click(screen.getByText('强制关闭并重试'));
    const busy = screen.getByText('强制关闭中...') as HTMLButtonElement;
    expect(busy.disabled).toBe(true);
    await act(async () => release.resolve('已强制关闭占用 18889 端口的进程: [99]'));
    expect(bridge.commands().filter((c) => c === 'bootstrap_openclaw')).toHaveLength(2);
    expect(screen.getByText('获取验证码')).toBeTruthy();
  });

  it('a failed release shows its text and offers a plain restart', async () => {
    let boots = 0;
    const bridge = installFakeBridge({
      ...nativeScript,
      bootstrap_openclaw: () => (++boots === 1 ? Promise.reject(PORT) : Promise.resolve(null)),
      force_kill_openclaw_port_occupants: rejects('未找到占用 18889 端口的监听进程'),
    });
    await mount();
    await act(async () => fireEvent.click(screen.getByText('强制关闭并重试')));
    expect(screen.getByTestId('startup-error').textContent).toBe('启动失败：未找到占用 18889 端口的监听进程');
    await act(async () => fireEvent.click(screen.getByText('重新启动')));
    expect(bridge.commands().filter((c) => c === 'bootstrap_openclaw')).toHaveLength(2);
    expect(screen.getByText('获取验证码')).toBeTruthy();
  });
});

describe('a stored sign-in once the gateway is ready', () => {
  it('reads the link status only after the link start has ended', async () => {
    signIn();
    stubBackend();
    const init = deferred<number>();
    const bridge = installFakeBridge({ ...nativeScript, init_client: () => init.promise });
    await mount();
    expect(screen.getByTestId('main-layout')).toBeTruthy();
    expect(screen.getByTestId('status-badge').textContent).toBe('连接中');
    expect(bridge.commands()).not.toContain('get_connection_status');
    await act(async () => init.resolve(30889));
    await waitFor(() => expect(bridge.commands()).toContain('get_connection_status'));
    expect(bridge.commands().filter((c) => c === 'init_client')).toHaveLength(1);
    expect(screen.getByTestId('status-badge').textContent).toBe('在线');
    expect(screen.getByTestId('balance').textContent).toBe('¥12.50');
    expect(screen.getByTestId('user-card').textContent).toContain('138****8000');
    expect(document.querySelectorAll('[data-nav]')).toHaveLength(4);
  });

  it('registers a missing device, then starts the link', async () => {
    signIn(null);
    const backend = stubBackend();
    const bridge = installFakeBridge(nativeScript);
    await mount();
    await waitFor(() => expect(bridge.commands()).toContain('init_client'));
    expect(backend).toContain('POST /devices');
    expect(useAuthStore.getState().currentDevice).toEqual(DEVICE);
    expect(bridge.calls.find((c) => c.cmd === 'init_client')?.args).toEqual({
      params: { user_id: 42, device_id: 7, token: 'tok', gateway_url: 'ws://localhost:18080' },
    });
  });

  it('retries a failed registration a bounded number of times, then shows the failure', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    signIn(null);
    const backend = stubBackend([{ status: 500, body: { error: '服务繁忙' } }]);
    const bridge = installFakeBridge(nativeScript);
    await mount();
    await act(async () => {
      await vi.advanceTimersByTimeAsync(10_000);
    });
    expect(backend.filter((c) => c === 'POST /devices')).toHaveLength(3);
    expect(screen.getByTestId('device-error').textContent).toContain('服务繁忙');
    expect(bridge.commands()).not.toContain('init_client');
  });

  it('a start-up sync that finds no official credentials alerts and signs out', async () => {
    signIn();
    stubBackend();
    const alert = vi.spyOn(window, 'alert').mockImplementation(() => {});
    const bridge = installFakeBridge({
      ...nativeScript,
      get_model_config: returns({ provider_key: 'kv', model_id: '', model_name: '', api_key: '', base_url: '',
        official_provider: { api_key: '', base_url: '', models: [{ model_id: 'm-1', model_name: 'M' }] }, custom_models: [] }),
    });
    await mount();
    await waitFor(() => expect(alert).toHaveBeenCalledWith('本地模型配置缺失，请退出登录后重新登录。'));
    expect(console.error).toHaveBeenCalledWith('[App] Failed to sync model config on startup:', expect.objectContaining({ message: MODEL_CONFIG_MISSING_MESSAGE }));
    expect(useAuthStore.getState().isAuthenticated).toBe(false);
    expect(bridge.commands()).toContain('cleanup_client');
    expect(screen.getByText('获取验证码')).toBeTruthy();
  });

  it('a logout request signs out once and shows the login page; one while signed out changes nothing', async () => {
    signIn();
    stubBackend();
    const bridge = installFakeBridge(nativeScript);
    await mount();
    fireEvent.click(screen.getByText('立即充值'));
    expect(screen.getByTestId('topup-layer')).toBeTruthy();
    act(() => {
      requestLogout({ reason: 'unauthorized', source: 'api', status: 401 });
      requestLogout({ reason: 'unauthorized', source: 'api', status: 401 });
    });
    expect(screen.getByText('获取验证码')).toBeTruthy();
    act(() => void requestLogout({ reason: 'manual' }));
    expect(bridge.commands().filter((c) => c === 'cleanup_client')).toHaveLength(1);
    expect(vi.mocked(console.warn).mock.calls.filter((c) => c[0] === '[Auth] Received logout request:')).toHaveLength(1);
  });
});

it('a sign-in on the login page runs its steps once: the root starts no second sequence', async () => {
  const backend = stubBackend();
  const bridge = installFakeBridge({ ...nativeScript, set_official_model_provider: returns(null), set_model_config: returns(null) });
  await mount();
  fireEvent.change(screen.getByPlaceholderText('请输入手机号'), { target: { value: '13800138000' } });
  fireEvent.change(screen.getByPlaceholderText('请输入验证码'), { target: { value: '123456' } });
  await act(async () => fireEvent.submit(screen.getByRole('button', { name: '登录' })));
  await waitFor(() => expect(screen.getByTestId('status-badge').textContent).toBe('在线'));
  expect(screen.getByTestId('main-layout')).toBeTruthy();
  for (const once of ['init_client', 'get_model_config', 'get_connection_status']) {
    expect(bridge.commands().filter((c) => c === once)).toHaveLength(1);
  }
  expect(backend.filter((c) => c === 'POST /devices')).toHaveLength(1);
});

it('every tab of the main layout is reachable', async () => {
  signIn();
  stubBackend();
  installFakeBridge(nativeScript);
  await mount();
  const page = () => document.querySelector('[data-page]')?.getAttribute('data-page');
  expect(page()).toBe('chat');
  for (const id of ['control', 'skills', 'security', 'chat']) {
    fireEvent.click(document.querySelector(`[data-nav="${id}"]`)!);
    expect(page()).toBe(id);
  }
  fireEvent.click(screen.getByTestId('user-card'));
  expect(page()).toBe('settings');
});

it('a close request shows the overlay on any screen and closes the window itself', async () => {
  vi.useFakeTimers({ shouldAdvanceTime: true });
  const bridge: FakeBridge = installFakeBridge({ ...nativeScript, bootstrap_openclaw: () => new Promise(() => {}), 'plugin:window|close': () => bridge.requestClose() });
  await mount();
  expect(bridge.closeHandlerCount()).toBe(1);
  let outcome: { prevented: boolean } | undefined;
  await act(async () => void (outcome = await bridge.requestClose()));
  expect(outcome).toEqual({ prevented: true });
  expect(screen.getByText('正在关闭，请稍候...')).toBeTruthy();
  await act(async () => {
    await vi.advanceTimersByTimeAsync(150);
  });
  expect(bridge.commands().slice(-2)).toEqual(['plugin:window|close', 'plugin:window|destroy']);
  expect(document.title).toBe('Brontal');
  expect(bridge.calls.find((c) => c.cmd === 'plugin:window|set_title')?.args).toEqual({ title: 'Brontal' });
});
