import { act, fireEvent, render, screen } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { deferred, installFakeBridge, rejects, returns, type FakeBridge, type ScriptedAnswer } from '../../test/fakeBridge';
import { WEIXIN_POLL_MS, WeixinBindingPanel } from './WeixinBindingPanel';

const CODE = { ret: 0, qrcode: 'qr-1', qrcode_img_content: 'https://weixin.test/qr-1', qrcode_img_base64: 'data:image/svg+xml;base64,PHN2Zy8+' };
const CONFIRMED = {
  ret: 0,
  status: 'confirmed',
  baseurl: 'https://ilink.test',
  bot_token: 'wxbot-secret-token',
  ilink_bot_id: 'bot@im.bot',
  ilink_user_id: 'user@im.wechat',
};
const ACCOUNT = { baseurl: 'https://ilink.test', bot_token: 'wxbot-secret-token', ilink_bot_id: 'bot@im.bot', ilink_user_id: 'user@im.wechat' };

const statusChecks = (b: FakeBridge) => b.commands().filter((c) => c === 'get_weixin_qrcode_status').length;
const saves = (b: FakeBridge) => b.calls.filter((c) => c.cmd === 'save_weixin_config');
const errorBox = () => screen.queryByRole('alert')?.textContent ?? '';
const tick = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));

let unmountPanel = () => {};

// The panel open and unbound, with a code requested; `status` answers every check.
async function withCode(status: ScriptedAnswer, extra: Record<string, ScriptedAnswer> = {}) {
  vi.useFakeTimers();
  const bridge = installFakeBridge({
    is_weixin_plugin_enabled: returns(false),
    get_weixin_qrcode: returns(CODE),
    get_weixin_qrcode_status: status,
    save_weixin_config: returns(null),
    ...extra,
  });
  unmountPanel = render(<WeixinBindingPanel />).unmount;
  await tick(0);
  fireEvent.click(screen.getByRole('button', { name: '获取绑定二维码' }));
  await tick(0);
  return bridge;
}

beforeEach(() => {
  for (const level of ['log', 'warn', 'error'] as const) vi.spyOn(console, level).mockImplementation(() => {});
});

describe('Weixin status poll', () => {
  it.each([
    ['waiting', { ret: 0, status: 'wait' }],
    ['scanned', { ret: 0, status: 'scanned' }],
    ['confirmed with ret 1', { ...CONFIRMED, ret: 1 }],
  ])('a %s reply keeps polling every 3 s and saves nothing', async (_, reply) => {
    const bridge = await withCode(returns(reply));
    expect(statusChecks(bridge)).toBe(1);
    expect(bridge.calls.find((c) => c.cmd === 'get_weixin_qrcode_status')!.args).toEqual({ qrcode: 'qr-1' });
    await tick(WEIXIN_POLL_MS * 3);
    expect(statusChecks(bridge)).toBe(4);
    expect(saves(bridge)).toHaveLength(0);
    expect(screen.getByRole('img', { name: '微信登录二维码' }).getAttribute('src')).toBe(CODE.qrcode_img_base64);
  });

  it('confirmed saves the account once, stops polling and shows the bound view', async () => {
    const bridge = await withCode(returns(CONFIRMED));
    await tick(WEIXIN_POLL_MS * 3);
    expect(statusChecks(bridge)).toBe(1);
    expect(saves(bridge).map((c) => c.args)).toEqual([{ payload: ACCOUNT }]);
    expect(screen.getByText('微信控制已绑定')).toBeTruthy();
  });

  it('never starts a check while the previous one runs', async () => {
    const pending = deferred();
    const bridge = await withCode(() => pending.promise);
    await tick(WEIXIN_POLL_MS * 4);
    expect(statusChecks(bridge)).toBe(1);
    pending.resolve({ ret: 0, status: 'wait' });
    await tick(WEIXIN_POLL_MS);
    expect(statusChecks(bridge)).toBe(2);
  });

  it('a refreshed code waits for the previous code\'s check to end', async () => {
    const pending = deferred();
    const bridge = await withCode(() => pending.promise);
    bridge.answer('get_weixin_qrcode', returns({ ...CODE, qrcode: 'qr-2' }));
    fireEvent.click(screen.getByRole('button', { name: '刷新二维码' }));
    await tick(0);
    expect(statusChecks(bridge)).toBe(1);
    bridge.answer('get_weixin_qrcode_status', returns({ ret: 0, status: 'wait' }));
    pending.resolve({ ret: 0, status: 'wait' });
    await tick(WEIXIN_POLL_MS);
    expect(bridge.calls.filter((c) => c.cmd === 'get_weixin_qrcode_status').map((c) => c.args)).toEqual([{ qrcode: 'qr-1' }, { qrcode: 'qr-2' }]);
  });

  it('a repeated failure is logged once and shown prefixed; the next good check clears it', async () => {
    let fail = true;
    const bridge = await withCode(() => (fail ? Promise.reject('请求超时') : { ret: 0, status: 'wait' }));
    await tick(WEIXIN_POLL_MS * 2);
    expect(statusChecks(bridge)).toBe(3);
    const logged = vi.mocked(console.warn).mock.calls.filter((c) => String(c[0]).includes('扫码状态检查失败'));
    expect(logged).toEqual([['[Weixin] 扫码状态检查失败:', '请求超时']]);
    expect(errorBox()).toBe('扫码状态检查失败，正在自动重试：请求超时');
    fail = false;
    await tick(WEIXIN_POLL_MS);
    expect(errorBox()).toBe('');
  });

  it('stops when the panel closes', async () => {
    const bridge = await withCode(returns({ ret: 0, status: 'wait' }));
    unmountPanel();
    await tick(WEIXIN_POLL_MS * 3);
    expect(statusChecks(bridge)).toBe(1);
  });
});

describe('Weixin save and codes', () => {
  it('a failed save stays unbound with its text and offers to save the same account again', async () => {
    const bridge = await withCode(returns(CONFIRMED), { save_weixin_config: rejects('网关重启失败') });
    expect(errorBox()).toBe('保存配置失败: 网关重启失败');
    expect(screen.queryByText('微信控制已绑定')).toBeNull();
    await tick(WEIXIN_POLL_MS * 2);
    expect(saves(bridge)).toHaveLength(1);

    bridge.answer('save_weixin_config', returns(null));
    fireEvent.click(screen.getByRole('button', { name: '重新保存配置' }));
    await tick(0);
    expect(saves(bridge).map((c) => c.args)).toEqual([{ payload: ACCOUNT }, { payload: ACCOUNT }]);
    expect(screen.getByText('微信控制已绑定')).toBeTruthy();
    expect(errorBox()).toBe('');
  });

  it.each([
    ['a refused code shows its msg', returns({ ret: -1, msg: 'unsupported bot_type' }), 'unsupported bot_type'],
    ['a refused code without msg', returns({ ret: 0, qrcode: 'q', qrcode_img_content: '' }), '获取二维码失败'],
    ['a failed command shows the panel text', rejects('解析响应失败: x'), '获取二维码失败'],
  ])('%s', async (_, answer, text) => {
    installFakeBridge({ is_weixin_plugin_enabled: returns(false), get_weixin_qrcode: answer });
    render(<WeixinBindingPanel />);
    await act(async () => {});
    await act(async () => fireEvent.click(screen.getByRole('button', { name: '获取绑定二维码' })));
    expect(errorBox()).toBe(text);
  });

  it('a code the native side could not draw shows the placeholder', async () => {
    await withCode(returns({ ret: 0, status: 'wait' }), { get_weixin_qrcode: returns({ ...CODE, qrcode_img_base64: undefined }) });
    expect(screen.getByText('二维码生成失败')).toBeTruthy();
  });

  it('rebinding clears the saved account; a failure shows the panel text', async () => {
    const bridge = installFakeBridge({ is_weixin_plugin_enabled: returns(true), clear_weixin_config: rejects('io error') });
    render(<WeixinBindingPanel />);
    await act(async () => {});
    expect(screen.getByText('配置已保存到 OpenClaw，重启后即可使用微信控制')).toBeTruthy();
    await act(async () => fireEvent.click(screen.getByRole('button', { name: '重新绑定' })));
    expect(errorBox()).toBe('清除配置失败');
    bridge.answer('clear_weixin_config', returns(null));
    await act(async () => fireEvent.click(screen.getByRole('button', { name: '重新绑定' })));
    expect(screen.getByText('扫码绑定微信')).toBeTruthy();
  });
});
