import { beforeEach, describe, expect, it, vi } from 'vitest';
import { ApiClient, ApiError, REQUEST_TIMEOUT_MESSAGE, REQUEST_TIMEOUT_MS } from './ApiClient';
import { onLogoutRequested, resetLogoutGuard, type LogoutRequest } from './logoutBus';
import { normalizePayMethodsInfo, pickDefaultPayMethod } from './payMethods';

const BASE = 'http://backend.test/api/v1';

interface Reply {
  status?: number;
  type?: string;
  body?: string;
}

// fetch answering each call with the next reply; every request is kept for inspection.
function stubFetch(...replies: Reply[]) {
  const requests: Array<{ url: string; init: RequestInit; headers: Headers }> = [];
  const fetchMock = vi.fn(async (url: string, init: RequestInit = {}) => {
    requests.push({ url, init, headers: new Headers(init.headers) });
    const r = replies.length > 1 ? replies.shift()! : replies[0] ?? {};
    const headers = r.type ? { 'Content-Type': r.type } : undefined;
    return new Response(r.body ? r.body : null, { status: r.status ?? 200, headers });
  });
  vi.stubGlobal('fetch', fetchMock);
  return requests;
}

const logouts = () => {
  const seen: LogoutRequest[] = [];
  const stop = onLogoutRequested((r) => seen.push(r));
  return { seen, stop };
};

const quiet = () => {
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
};

beforeEach(quiet);

describe('reply handling', () => {
  const json = 'application/json';
  const longBad = '{"a": ' + 'x'.repeat(300);
  // [name, reply, bearer call, expected outcome]
  const cases: Array<[string, Reply, boolean, { value?: unknown; message?: string; status?: number; payload?: unknown; plain?: boolean; logout?: boolean }]> = [
    ['2xx JSON', { body: '{"ok":1}', type: json }, false, { value: { ok: 1 } }],
    ['2xx empty body is null', { status: 200 }, false, { value: null }],
    ['2xx object without JSON type is parsed', { body: ' {"a":[1]} ', type: 'text/plain' }, false, { value: { a: [1] } }],
    ['2xx +json type is parsed', { body: '"hi"', type: 'application/problem+json' }, false, { value: 'hi' }],
    ['2xx text stays text', { body: '  pong \n', type: 'text/plain' }, false, { value: 'pong' }],
    ['401 padded error text, bearer', { status: 401, body: '{"error":"  token expired  "}', type: json }, true,
      { message: 'token expired', status: 401, payload: { error: '  token expired  ' }, logout: true }],
    ['401 without bearer signs nobody out', { status: 401, body: '{"error":"bad code"}', type: json }, false,
      { message: 'bad code', status: 401, logout: false }],
    ['blank error falls to message', { status: 400, body: '{"error":"  ","message":" 手机号无效 "}', type: json }, false,
      { message: '手机号无效', status: 400 }],
    ['message only', { status: 409, body: '{"message":"已存在"}', type: json }, false, { message: '已存在', status: 409 }],
    ['non-text error ignored', { status: 422, body: '{"error":{"code":1}}', type: json }, false,
      { message: 'Request failed: 422', status: 422, payload: { error: { code: 1 } } }],
    ['502 HTML body is the message', { status: 502, body: '\n<html><body>Bad Gateway</body></html>\n', type: 'text/html' }, true,
      { message: '<html><body>Bad Gateway</body></html>', status: 502, payload: '<html><body>Bad Gateway</body></html>', logout: false }],
    ['500 empty body', { status: 500 }, true, { message: 'Request failed: 500', status: 500, payload: null }],
    ['invalid JSON under a JSON type', { status: 200, body: longBad, type: json }, false,
      { plain: true, message: `Invalid JSON response from server: ${longBad.slice(0, 200)}...` }],
    ['invalid JSON 401 sends no logout', { status: 401, body: '{oops', type: json }, true,
      { plain: true, message: 'Invalid JSON response from server: {oops...', logout: false }],
  ];

  it.each(cases)('%s', async (_name, reply, bearer, want) => {
    localStorage.setItem('token', 't-1');
    stubFetch(reply);
    const { seen, stop } = logouts();
    const call = new ApiClient(BASE).request('/x', { method: 'POST' }, { requiresAuth: bearer });
    if ('value' in want) {
      await expect(call).resolves.toEqual(want.value);
    } else {
      const error = await call.then(() => null, (e: unknown) => e);
      expect(error).toBeInstanceOf(Error);
      expect((error as Error).message).toBe(want.message);
      if (want.plain) {
        expect(error).not.toBeInstanceOf(ApiError);
      } else {
        expect(error).toBeInstanceOf(ApiError);
        expect((error as ApiError).name).toBe('ApiError');
        expect((error as ApiError).status).toBe(want.status);
        if ('payload' in want) expect((error as ApiError).payload).toEqual(want.payload);
      }
    }
    expect(seen.length).toBe(want.logout ? 1 : 0);
    if (want.logout) {
      expect(seen[0]).toEqual({ reason: 'unauthorized', source: 'api', status: 401, method: 'POST', path: '/x', message: want.message });
    }
    stop();
  });

  it('lets a network failure through untouched', async () => {
    const failure = new TypeError('Load failed');
    vi.stubGlobal('fetch', vi.fn(async () => Promise.reject(failure)));
    const { seen, stop } = logouts();
    await expect(new ApiClient(BASE).getModels()).rejects.toBe(failure);
    expect(seen).toEqual([]);
    expect(console.error).not.toHaveBeenCalled();
    stop();
  });

  it('masks secrets in the failure log line', async () => {
    stubFetch({ status: 400, body: '{"error":"bad","token":"s3cr3t"}', type: 'application/json' });
    await new ApiClient(BASE).sendCode('1').catch(() => {});
    const logged = JSON.stringify(vi.mocked(console.error).mock.calls);
    expect(logged).toContain('[API] Request failed:');
    expect(logged).not.toContain('s3cr3t');
  });
});

describe('logout burst', () => {
  it('sends one logout for three failing bearer calls, and again after a new sign-in', async () => {
    localStorage.setItem('token', 'old');
    stubFetch({ status: 401, body: '{"error":"expired"}', type: 'application/json' });
    const { seen, stop } = logouts();
    const api = new ApiClient(BASE);
    const calls = [api.getUserInfo(), api.getModels(), api.getWechatBindStatus()];
    const results = await Promise.allSettled(calls);
    expect(results.every((r) => r.status === 'rejected' && r.reason instanceof ApiError)).toBe(true);
    expect(seen.map((r) => r.path)).toEqual(['/pay/user-info']);

    resetLogoutGuard(); // what a new sign-in does
    await api.getModels().catch(() => {});
    await api.getModels().catch(() => {});
    expect(seen.length).toBe(2);
    stop();
  });
});

describe('request headers', () => {
  // [name, init, bearer, stored token, expected content type, expected authorization]
  const cases: Array<[string, RequestInit, boolean, string | null, string | null, string | null]> = [
    ['GET has no content type', { method: 'get' }, false, 't', null, null],
    ['POST without body still carries JSON type', { method: 'POST' }, false, null, 'application/json', null],
    ['a body sets the JSON type even on GET-less default', { body: '{}' , method: 'PUT' }, false, null, 'application/json', null],
    ['given content type is kept', { method: 'POST', headers: { 'content-type': 'text/plain' } }, false, null, 'text/plain', null],
    ['bearer with stored token', { method: 'GET' }, true, 'abc', null, 'Bearer abc'],
    ['bearer without stored token goes out bare', { method: 'GET' }, true, null, null, null],
    ['no bearer unless asked', { method: 'GET' }, false, 'abc', null, null],
    ['given authorization is kept', { method: 'GET', headers: { Authorization: 'Basic x' } }, true, 'abc', null, 'Basic x'],
  ];
  it.each(cases)('%s', async (_name, init, bearer, token, contentType, authorization) => {
    if (token) localStorage.setItem('token', token);
    const requests = stubFetch({ status: 204 });
    await new ApiClient(BASE).request('/p', init, { requiresAuth: bearer });
    expect(requests[0].headers.get('Content-Type')).toBe(contentType);
    expect(requests[0].headers.get('Authorization')).toBe(authorization);
    expect(requests[0].init.method).toBe((init.method ?? 'GET').toUpperCase());
  });

  it('defaults the method to GET', async () => {
    const requests = stubFetch({ status: 204 });
    await new ApiClient(BASE).request('/p');
    expect(requests[0].init.method).toBe('GET');
    expect(requests[0].url).toBe(BASE + '/p');
  });
});

describe('backend calls', () => {
  const api = () => new ApiClient(BASE);
  // [call, method, path, bearer, body]
  const cases: Array<[string, (a: ApiClient) => Promise<unknown>, string, string, boolean, unknown]> = [
    ['sendCode', (a) => a.sendCode('13800000000'), 'POST', '/auth/send-code', false, { phone: '13800000000' }],
    ['verifyLogin', (a) => a.verifyLogin('138', '123456'), 'POST', '/auth/verify-login', false, { phone: '138', code: '123456' }],
    ['createDevice', (a) => a.createDevice('Brontal', 'desktop', 'SN', '0.2.32'), 'POST', '/devices', true,
      { device_name: 'Brontal', device_type: 'desktop', device_serial_no: 'SN', client_version: '0.2.32' }],
    ['getDevice encodes the id', (a) => a.getDevice('7/../x?y'), 'GET', '/devices/7%2F..%2Fx%3Fy', true, undefined],
    ['getUserInfo', (a) => a.getUserInfo(), 'GET', '/pay/user-info', true, undefined],
    ['getModels', (a) => a.getModels(), 'GET', '/models', true, undefined],
    ['getWechatBindStatus', (a) => a.getWechatBindStatus(), 'GET', '/wx/bind-status', true, undefined],
    ['getWechatLoginQRCode', (a) => a.getWechatLoginQRCode(), 'POST', '/wxmp/login/qrcode', true, undefined],
    ['checkWechatLoginStatus', (a) => a.checkWechatLoginStatus('s1'), 'POST', '/wxmp/login/status', false, { scene_id: 's1' }],
    ['unbindWechat', (a) => a.unbindWechat(), 'POST', '/wx/unbind', true, undefined],
    ['getSiriShortcuts', (a) => a.getSiriShortcuts(), 'GET', '/siri/command/shortcuts', true, undefined],
    ['worker token with blank label and no hours', (a) => a.createWorkerConnectToken(9, { label: '   ' }), 'POST',
      '/worker-connect-tokens', true, { bridge_device_id: 9 }],
    ['worker token with label and hours', (a) => a.createWorkerConnectToken(9, { label: ' w1 ', hours: 24 }), 'POST',
      '/worker-connect-tokens', true, { bridge_device_id: 9, label: 'w1', expires_in_hours: 24 }],
    ['worker token drops non-finite hours', (a) => a.createWorkerConnectToken(9, { hours: Number.NaN }), 'POST',
      '/worker-connect-tokens', true, { bridge_device_id: 9 }],
    ['getPayMethods', (a) => a.getPayMethods(), 'GET', '/pay/methods', true, undefined],
    ['createPay', (a) => a.createPay(50, 'alipay'), 'POST', '/pay/create', true, { amount: 50, payment_method: 'alipay' }],
    ['checkPayStatus encodes the trade number', (a) => a.checkPayStatus('T 1&paid=1'), 'GET',
      '/pay/status?trade_no=T%201%26paid%3D1', true, undefined],
  ];
  it.each(cases)('%s', async (_name, run, method, path, bearer, body) => {
    localStorage.setItem('token', 'tok');
    const requests = stubFetch({ body: '{}', type: 'application/json' });
    await run(api());
    expect(requests).toHaveLength(1);
    expect(requests[0].url).toBe(BASE + path);
    expect(requests[0].init.method).toBe(method);
    expect(requests[0].headers.get('Authorization')).toBe(bearer ? 'Bearer tok' : null);
    expect(requests[0].init.body === undefined ? undefined : JSON.parse(String(requests[0].init.body))).toEqual(body);
  });
});

describe('time limit', () => {
  // fetch that only ends when its signal aborts, as a server that never answers.
  const hangingFetch = (stage: 'headers' | 'body') =>
    vi.fn((_url: string, init: RequestInit) => {
      const aborted = () =>
        new Promise<never>((_, reject) => init.signal!.addEventListener('abort', () => reject(init.signal!.reason)));
      if (stage === 'headers') return aborted();
      return Promise.resolve({ status: 200, headers: new Headers(), text: aborted } as unknown as Response);
    });

  it.each(['headers', 'body'] as const)('ends a call stalled before its %s with a message', async (stage) => {
    vi.useFakeTimers();
    vi.stubGlobal('fetch', hangingFetch(stage));
    const outcome = new ApiClient(BASE).getModels().then(() => 'resolved', (e: Error) => e.message);
    await vi.advanceTimersByTimeAsync(REQUEST_TIMEOUT_MS - 1);
    const early = await Promise.race([outcome, Promise.resolve('pending')]);
    expect(early).toBe('pending');
    await vi.advanceTimersByTimeAsync(1);
    await expect(outcome).resolves.toBe(REQUEST_TIMEOUT_MESSAGE);
  });

  it('leaves no timer behind after a reply', async () => {
    vi.useFakeTimers();
    stubFetch({ status: 204 });
    await new ApiClient(BASE).getModels();
    expect(vi.getTimerCount()).toBe(0);
  });
});

describe('pay methods', () => {
  it('normalises a reply held in data', () => {
    const info = normalizePayMethodsInfo({
      data: { amount_options: ['10', 20, 'ten'], pay_methods: [{ type: '  alipay  ' }, { name: 'no type' }] },
    });
    expect(info).toEqual({
      amount_options: [10, 20],
      pay_methods: [{ type: 'alipay', name: 'alipay', color: '#64748b' }],
      min_topup: 0,
      enable_online_topup: true,
    });
  });

  // [name, reply, expected subset]
  const cases: Array<[string, unknown, Partial<ReturnType<typeof normalizePayMethodsInfo>>]> = [
    ['not an object', 'nope', { amount_options: [], pay_methods: [], min_topup: 0, enable_online_topup: false }],
    ['top level when data is not an object', { data: 'x', min_topup: '5.5', pay_methods: [] }, { min_topup: 5.5, enable_online_topup: false }],
    ['explicit switch wins', { enable_online_topup: false, pay_methods: [{ type: 'wxpay' }] }, { enable_online_topup: false }],
    ['hex and blank texts are not numbers', { amount_options: ['0x10', '', ' 3 '] }, { amount_options: [3] }],
    ['method fields', { pay_methods: [{ type: 'wxpay', name: ' 微信 ', color: '#0f0', min_topup: 10 }, { type: 'card', min_topup: '5' }, 'bad'] },
      { pay_methods: [
        { type: 'wxpay', name: '微信', color: '#0f0', min_topup: '10' },
        { type: 'card', name: 'card', color: '#64748b', min_topup: '5' },
      ] }],
  ];
  it.each(cases)('%s', (_name, reply, expected) => {
    expect(normalizePayMethodsInfo(reply)).toMatchObject(expected);
  });

  it.each([
    [[{ type: 'wxpay' }, { type: 'alipay' }], 'alipay'],
    [[{ type: 'wxpay' }], 'wxpay'],
    [[], ''],
  ])('default method of %j is %j', (methods, expected) => {
    expect(pickDefaultPayMethod(methods.map((m) => ({ ...m, name: m.type, color: '' })))).toBe(expected);
  });
});
