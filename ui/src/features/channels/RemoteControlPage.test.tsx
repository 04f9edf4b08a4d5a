import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { DeviceRecord } from '../../api/ApiClient';
import { useAuthStore } from '../session';
import { installFakeBackend, type RouteAnswer } from '../../test/fakeBackend';
import { deferred, installFakeBridge, rejects, returns, type FakeBridge, type ScriptedAnswer } from '../../test/fakeBridge';
import { FeishuPage } from './FeishuPage';
import { RemoteControlPage } from './RemoteControlPage';
import { SiriShortcutPanel } from './SiriShortcutPanel';

const auth = useAuthStore.getState();
const SIRI_KEY = 'sk-1234567890abcd';
const DEVICE: DeviceRecord = { id: 7, device_name: 'Brontal-Linux', siri_key: SIRI_KEY, wechat_bind: false, ws_connected: true };

const card = (id: string) => document.querySelector(`[data-channel="${id}"]`) as HTMLElement;
const statusOf = (id: string) => card(id).querySelector('[data-testid="channel-status"]')!.textContent;

async function openList(native: Record<string, ScriptedAnswer> = {}, rest: Record<string, RouteAnswer> = {}) {
  const bridge = installFakeBridge({
    is_weixin_plugin_enabled: returns(false),
    get_feishu_config: returns({ appId: 'cli_a', appSecret: 'feishu-secret', enabled: true }),
    ...native,
  });
  const backend = installFakeBackend({ 'GET /wx/bind-status': () => ({ is_bound: false }), ...rest });
  render(<RemoteControlPage />);
  await act(async () => {});
  return { bridge, backend };
}

beforeEach(() => {
  for (const level of ['log', 'warn', 'error'] as const) vi.spyOn(console, level).mockImplementation(() => {});
  useAuthStore.setState({ currentDevice: DEVICE, token: 'tok', isAuthenticated: true });
});
afterEach(() => useAuthStore.setState(auth, true));

describe('channel list', () => {
  it('shows each channel with its state, the Siri key masked', async () => {
    await openList();
    expect(['wechat', 'weixin', 'feishu', 'siri'].map(statusOf)).toEqual(['未绑定', '未绑定', '已绑定', '已绑定']);
    expect(screen.getByTestId('siri-key-line').textContent).toBe('控制密钥 sk-12345****abcd');
    expect(card('feishu').textContent).toContain('管理');
    expect(card('weixin').textContent).toContain('立即绑定');
    expect(document.body.textContent).not.toContain(SIRI_KEY);
  });

  it('takes the public-account flag from inside data and stores it on the device', async () => {
    await openList({}, { 'GET /wx/bind-status': () => ({ data: { is_bound: true } }) });
    expect(statusOf('wechat')).toBe('已绑定');
    expect(useAuthStore.getState().currentDevice!.wechat_bind).toBe(true);
    expect(JSON.parse(localStorage.getItem('currentDevice')!).wechat_bind).toBe(true);
  });

  it('loads the gateway channels once per opening and the bind status at every return', async () => {
    const { bridge, backend } = await openList();
    fireEvent.click(card('feishu'));
    expect(screen.getByRole('heading', { name: '飞书控制' })).toBeTruthy();
    await act(async () => {});
    fireEvent.click(screen.getByRole('button', { name: '返回控制列表' }));
    await act(async () => {});
    expect(bridge.commands().filter((c) => c === 'is_weixin_plugin_enabled')).toHaveLength(1);
    // The list's load and the Feishu panel's own.
    expect(bridge.commands().filter((c) => c === 'get_feishu_config')).toHaveLength(2);
    expect(backend.count('GET /wx/bind-status')).toBe(2);
  });

  it('drops a bind status that arrives after another channel was opened', async () => {
    const reply = deferred<unknown>();
    await openList({ is_weixin_plugin_enabled: returns(true) }, { 'GET /wx/bind-status': () => reply.promise });
    fireEvent.click(card('weixin'));
    await act(async () => reply.resolve({ is_bound: true }));
    expect(useAuthStore.getState().currentDevice!.wechat_bind).toBe(false);
  });

  it.each<[string, ScriptedAnswer]>([
    ['disabled', returns({ appId: 'cli_a', appSecret: 's', enabled: false })],
    ['no configuration', returns(null)],
    ['a failed load', rejects('read failed')],
  ])('Feishu with %s reads as not bound', async (_, answer) => {
    await openList({ get_feishu_config: answer });
    expect(statusOf('feishu')).toBe('未绑定');
  });
});

describe('Siri panel', () => {
  async function openSiri(rest: Record<string, RouteAnswer> = {}, device: DeviceRecord = DEVICE) {
    useAuthStore.setState({ currentDevice: device });
    installFakeBridge({});
    const backend = installFakeBackend(rest);
    render(<SiriShortcutPanel />);
    return backend;
  }

  it('shows the key masked and copies it whole', async () => {
    const writeText = vi.fn(async () => {});
    vi.stubGlobal('navigator', { ...navigator, clipboard: { writeText } });
    await openSiri();
    expect(screen.getByTestId('siri-key').textContent).toBe('sk-123****abcd');
    await act(async () => fireEvent.click(screen.getByRole('button', { name: '复制密钥' })));
    expect(writeText).toHaveBeenCalledWith(SIRI_KEY);
    expect((screen.getByRole('button', { name: '重置密钥' }) as HTMLButtonElement).disabled).toBe(true);
  });

  it.each([
    ['without a key', { ...DEVICE, siri_key: undefined }, async () => {}, '当前设备尚未生成 Siri 密钥'],
    ['when the clipboard refuses', DEVICE, async () => Promise.reject(new Error('denied')), '复制失败，请手动复制'],
  ])('copying %s fails with a text', async (_, device, writeText, text) => {
    vi.stubGlobal('navigator', { ...navigator, clipboard: { writeText } });
    await openSiri({}, device);
    await act(async () => fireEvent.click(screen.getByRole('button', { name: '复制密钥' })));
    expect(screen.getByRole('alert').textContent).toBe(text);
  });

  it('the shortcut dialog draws the address at 210 px, and a failure offers a retry', async () => {
    let fail = true;
    const backend = await openSiri({
      'GET /siri/command/shortcuts': () => (fail ? { success: false } : { success: true, data: { shortcuts_url: 'https://sc.test/s' } }),
    });
    await act(async () => fireEvent.click(screen.getByRole('button', { name: '查看快捷指令二维码' })));
    expect(screen.getByRole('dialog').textContent).toContain('获取快捷指令失败');
    fail = false;
    await act(async () => fireEvent.click(screen.getByRole('button', { name: '重试' })));
    const qr = screen.getByTestId('qr-code');
    expect(qr.getAttribute('width')).toBe('210');
    expect(screen.getByRole('dialog').textContent).toContain('编辑快捷指令，将 ST 替换为专属控制密钥');
    expect(backend.count('GET /siri/command/shortcuts')).toBe(2);
    fireEvent.click(screen.getByRole('button', { name: '关闭' }));
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('a failed shortcut call shows the retry text', async () => {
    await openSiri({ 'GET /siri/command/shortcuts': () => Promise.reject(new TypeError('Failed to fetch')) });
    await act(async () => fireEvent.click(screen.getByRole('button', { name: '查看快捷指令二维码' })));
    expect(screen.getByRole('alert').textContent).toBe('获取快捷指令失败，请稍后重试');
  });
});

describe('Feishu page', () => {
  async function openFeishu(native: Record<string, ScriptedAnswer> = {}): Promise<FakeBridge> {
    const bridge = installFakeBridge({ get_feishu_config: returns({ appId: ' cli_a ', appSecret: 'feishu-secret', enabled: true }), ...native });
    render(<FeishuPage />);
    await act(async () => {});
    return bridge;
  }
  const test = () => screen.getByRole('button', { name: /检测连接|检测中/ }) as HTMLButtonElement;
  const save = () => screen.getByRole('button', { name: /保存配置|保存中/ }) as HTMLButtonElement;
  const secret = () => screen.getByPlaceholderText('输入飞书应用的 App Secret') as HTMLInputElement;

  it('saves only the values a successful test passed; an edit takes that away', async () => {
    const bridge = await openFeishu({ test_feishu_connection: returns({ success: true, message: null, bot_name: 'bot' }), save_feishu_config: returns(null) });
    expect(secret().type).toBe('password');
    expect(save().disabled).toBe(true);
    await act(async () => fireEvent.click(test()));
    expect(bridge.calls.at(-1)).toEqual({ cmd: 'test_feishu_connection', args: { appId: 'cli_a', appSecret: 'feishu-secret' } });
    expect(screen.getByTestId('feishu-test-result').textContent).toBe('连接成功！');
    expect(save().disabled).toBe(false);

    fireEvent.change(secret(), { target: { value: 'other-secret' } });
    expect(save().disabled).toBe(true);
    expect(screen.queryByTestId('feishu-test-result')).toBeNull();
    await act(async () => fireEvent.click(test()));
    await act(async () => fireEvent.click(save()));
    expect(bridge.calls.at(-1)).toEqual({ cmd: 'save_feishu_config', args: { appId: 'cli_a', appSecret: 'other-secret' } });
    expect(screen.getByTestId('feishu-save-result').textContent).toBe('飞书配置已保存并同步到 OpenClaw');
  });

  it('a test that answers after an edit passes nothing: the values changed meanwhile', async () => {
    const reply = deferred<unknown>();
    await openFeishu({ test_feishu_connection: () => reply.promise, save_feishu_config: returns(null) });
    fireEvent.click(test());
    fireEvent.change(secret(), { target: { value: 'edited-secret' } });
    await act(async () => reply.resolve({ success: true, message: null, bot_name: 'bot' }));
    expect(screen.queryByTestId('feishu-test-result')).toBeNull();
    expect(save().disabled).toBe(true);
    expect(test().disabled).toBe(false);
  });

  it.each<[string, ScriptedAnswer, string]>([
    ['a refused test', returns({ success: false, message: 'invalid param: app_secret', bot_name: null }), 'invalid param: app_secret'],
    ['a refused test without message', returns({ success: false, message: null, bot_name: null }), '连接失败，请检查凭证是否正确'],
    ['a failed command', rejects('request timed out'), '连接测试失败，请检查网络或凭证'],
  ])('%s shows its text and leaves saving off', async (_, answer, text) => {
    await openFeishu({ test_feishu_connection: answer });
    await act(async () => fireEvent.click(test()));
    expect(screen.getByTestId('feishu-test-result').textContent).toBe(text);
    expect(save().disabled).toBe(true);
  });

  it('a blank field leaves the test off; a failed save shows the page text', async () => {
    await openFeishu({ test_feishu_connection: returns({ success: true, message: null, bot_name: null }), save_feishu_config: rejects('write failed') });
    fireEvent.change(secret(), { target: { value: '   ' } });
    expect(test().disabled).toBe(true);
    fireEvent.change(secret(), { target: { value: 's2' } });
    await act(async () => fireEvent.click(test()));
    await act(async () => fireEvent.click(save()));
    expect(screen.getByTestId('feishu-save-result').textContent).toBe('保存失败，请重试');
  });
});
