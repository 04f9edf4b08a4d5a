import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { MODEL_CONFIG_MISSING_MESSAGE } from './modelSync';
import { useAuthStore } from './authStore';
import { deferred, installFakeBridge, returns } from '../../test/fakeBridge';
import { LoginPage } from './LoginPage';

const signedOut = useAuthStore.getState();
const USER = { id: 42, phone: '13800138000', quota: 10 };
const DEVICE = { id: 7, device_name: 'Brontal-Linux x86_64', wechat_bind: false, ws_connected: false };

type Reply = { status: number; body?: unknown } | Promise<{ status: number; body?: unknown }>;

// The backend by "METHOD path"; the requests are kept in order with their bodies.
function stubBackend(routes: Record<string, () => Reply>) {
  const seen: Array<[string, unknown]> = [];
  vi.stubGlobal(
    'fetch',
    vi.fn(async (url: string, init: RequestInit) => {
      const key = `${init.method} ${new URL(url).pathname.replace('/api/v1', '')}`;
      seen.push([key, init.body ? JSON.parse(String(init.body)) : undefined]);
      const route = routes[key];
      const r = route ? await route() : { status: 404, body: { error: 'no' } };
      return new Response(r.body === undefined ? null : JSON.stringify(r.body), { status: r.status, headers: { 'Content-Type': 'application/json' } });
    }),
  );
  return seen;
}

const phone = () => screen.getByPlaceholderText('请输入手机号');
const codeButton = () => screen.getByRole('button', { name: /获取验证码|发送中|\d+s/ }) as HTMLButtonElement;

beforeEach(() => {
  for (const level of ['log', 'warn', 'error'] as const) vi.spyOn(console, level).mockImplementation(() => {});
  vi.spyOn(navigator, 'platform', 'get').mockReturnValue('Linux x86_64');
});
afterEach(() => useAuthStore.setState(signedOut, true));

describe('the code button', () => {
  it.each(['1380013800', '138001380001', ''])('refuses the phone %j', (text) => {
    const seen = stubBackend({});
    render(<LoginPage />);
    fireEvent.change(phone(), { target: { value: text } });
    fireEvent.click(codeButton());
    expect(screen.getByRole('alert').textContent).toBe('请输入正确的手机号');
    expect(seen).toEqual([]);
  });

  it('sends an 11-character text as it is and counts down from 60 while disabled', async () => {
    vi.useFakeTimers();
    const sent = deferred<{ status: number; body?: unknown }>();
    const seen = stubBackend({ 'POST /auth/send-code': () => sent.promise });
    render(<LoginPage />);
    fireEvent.change(phone(), { target: { value: '1380013800a' } });
    fireEvent.click(codeButton());
    expect(codeButton().textContent).toBe('发送中...');
    expect(codeButton().disabled).toBe(true);
    await act(async () => sent.resolve({ status: 200, body: { ok: true } }));
    expect(seen).toEqual([['POST /auth/send-code', { phone: '1380013800a' }]]);
    expect(codeButton().textContent).toBe('60s');
    for (let left = 59; left >= 1; left--) {
      await act(async () => {
        await vi.advanceTimersByTimeAsync(1000);
      });
      expect(codeButton().textContent).toBe(`${left}s`);
      expect(codeButton().disabled).toBe(true);
    }
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1000);
    });
    expect(codeButton().textContent).toBe('获取验证码');
    expect(codeButton().disabled).toBe(false);
  });

  it.each([
    [{ status: 400, body: { error: '发送太频繁' } }, '发送太频繁'],
    [{ status: 500 }, 'Request failed: 500'],
  ])('a failed send shows %j and starts no countdown', async (reply, shown) => {
    stubBackend({ 'POST /auth/send-code': () => reply });
    render(<LoginPage />);
    fireEvent.change(phone(), { target: { value: '13800138000' } });
    await act(async () => fireEvent.click(codeButton()));
    expect(screen.getByRole('alert').textContent).toBe(shown);
    expect(codeButton().textContent).toBe('获取验证码');
  });
});

describe('signing in', () => {
  const fill = () => {
    fireEvent.change(phone(), { target: { value: '13800138000' } });
    fireEvent.change(screen.getByPlaceholderText('请输入验证码'), { target: { value: '123456' } });
  };
  const login = { status: 200, body: { token: 'tok-1', user: USER, api_llm_key: 'sk-1', api_llm_base_url: 'https://llm/v1' } };
  const native = {
    set_official_model_provider: returns(null),
    set_official_model_provider_models: returns(null),
    get_model_config: returns({ provider_key: 'kv', model_id: '', model_name: '', api_key: '', base_url: '', official_provider: null, custom_models: [] }),
    set_model_config: returns(null),
    get_device_serial: returns('UUID-1'),
    init_client: returns(30889),
    get_connection_status: returns({ status: 'connected', message: 'Client is initialized' }),
    cleanup_client: returns(null),
  };

  it('stores the sign-in, syncs the models, registers the device, then starts the link', async () => {
    const seen = stubBackend({
      'POST /auth/verify-login': () => login,
      'GET /models': () => ({ status: 200, body: { models: [{ model_id: 'm-1', name: 'M1' }] } }),
      'POST /devices': () => ({ status: 200, body: DEVICE }),
      'GET /devices/7': () => ({ status: 200, body: DEVICE }),
    });
    const bridge = installFakeBridge(native);
    render(<LoginPage />);
    fill();
    await act(async () => fireEvent.submit(screen.getByRole('button', { name: '登录' })));
    expect(seen.map((s) => s[0])).toEqual(['POST /auth/verify-login', 'GET /models', 'POST /devices', 'GET /devices/7']);
    expect(seen[2][1]).toEqual({ device_name: 'Brontal-Linux x86_64', device_type: 'linux', device_serial_no: 'UUID-1', client_version: '0.2.32' });
    expect(bridge.commands().filter((c) => !c.startsWith('plugin:'))).toEqual([
      'set_official_model_provider', 'set_official_model_provider_models', 'get_model_config', 'set_model_config', 'get_device_serial', 'init_client',
      'get_connection_status',
    ]);
    const s = useAuthStore.getState();
    expect([s.token, s.isAuthenticated, s.currentDevice?.id, s.connectionStatus]).toEqual(['tok-1', true, 7, 'connected']);
  });

  it('shows "登录中..." while busy and the refusal after', async () => {
    const reply = deferred<{ status: number; body?: unknown }>();
    stubBackend({ 'POST /auth/verify-login': () => reply.promise });
    installFakeBridge(native);
    render(<LoginPage />);
    fill();
    fireEvent.submit(screen.getByRole('button', { name: '登录' }));
    expect((screen.getByRole('button', { name: '登录中...' }) as HTMLButtonElement).disabled).toBe(true);
    await act(async () => reply.resolve({ status: 400, body: { error: '验证码错误' } }));
    expect(screen.getByRole('alert').textContent).toBe('验证码错误');
    expect(useAuthStore.getState().isAuthenticated).toBe(false);
    expect(screen.getByRole('button', { name: '登录' })).toBeTruthy();
  });

  it('signs out again when the account has models but no credentials', async () => {
    stubBackend({
      'POST /auth/verify-login': () => ({ status: 200, body: { token: 'tok-1', user: USER } }),
      'GET /models': () => ({ status: 200, body: { models: [{ model_id: 'm-1', name: 'M1' }] } }),
    });
    const bridge = installFakeBridge({
      ...native,
      get_model_config: returns({ provider_key: 'kv', model_id: '', model_name: '', api_key: '', base_url: '', official_provider: { api_key: '', base_url: '', models: [{ model_id: 'm-1', model_name: 'M1' }] }, custom_models: [] }),
    });
    render(<LoginPage />);
    fill();
    await act(async () => fireEvent.submit(screen.getByRole('button', { name: '登录' })));
    expect(screen.getByRole('alert').textContent).toBe(MODEL_CONFIG_MISSING_MESSAGE);
    expect(useAuthStore.getState().isAuthenticated).toBe(false);
    expect(bridge.commands()).not.toContain('set_official_model_provider');
    expect(bridge.commands()).toContain('cleanup_client');
  });
});

it('a press on the card does not move the window, one on the background does', () => {
  const bridge = installFakeBridge({ 'plugin:window|start_dragging': returns(null) });
  render(<LoginPage />);
  fireEvent.mouseDown(screen.getByText('登录账号'));
  fireEvent.mouseDown(phone());
  expect(bridge.commands()).not.toContain('plugin:window|start_dragging');
  fireEvent.mouseDown(screen.getByTestId('login-page'));
  expect(bridge.commands()).toEqual(['plugin:window|start_dragging']);
});
