import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { DeviceRecord } from '../../api/ApiClient';
import { useAuthStore } from '../session';
import { installFakeBackend, type RouteAnswer } from '../../test/fakeBackend';
import { installFakeBridge } from '../../test/fakeBridge';
import { PUBLIC_ACCOUNT_POLL_MS, WechatPublicAccountPanel } from './WechatPublicAccountPanel';

const auth = useAuthStore.getState();
const DEVICE: DeviceRecord = { id: 7, device_name: 'Brontal-Linux', wechat_bind: true, ws_connected: true };
const UNBOUND = { is_bound: false, public_name: '测试公众号' };
const BOUND = { is_bound: true, public_name: '测试公众号', nickname: '小王', openid: 'o-1', avatar_url: 'https://a.test/1.png' };
const code = (patch: object = {}) => ({
  success: true,
  data: { scene_id: 's-1', qrcode_url: 'https://mp.test/scan/s-1', expire_seconds: 300, mode: 'proxy', ...patch },
});
const LOGIN = { success: true, data: { status: 1, token: 'fresh-token', user: { id: 9, phone: '13900000000', quota: 0 } } };

const tick = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));
const checks = (backend: ReturnType<typeof installFakeBackend>) => backend.count('POST /wxmp/login/status');

async function open(routes: Record<string, RouteAnswer>, onUnbound?: () => void) {
  vi.useFakeTimers();
  installFakeBridge({});
  const backend = installFakeBackend({ 'GET /wx/bind-status': () => UNBOUND, 'POST /wxmp/login/qrcode': () => code(), ...routes });
  const view = render(<WechatPublicAccountPanel onUnbound={onUnbound} />);
  await tick(0);
  return { backend, view };
}

const requestCode = async () => {
  fireEvent.click(screen.getByRole('button', { name: '获取绑定二维码' }));
  await tick(0);
};

beforeEach(() => {
  for (const level of ['log', 'warn', 'error'] as const) vi.spyOn(console, level).mockImplementation(() => {});
  useAuthStore.setState({ currentDevice: DEVICE, token: 'old-token', isAuthenticated: true });
});
afterEach(() => useAuthStore.setState(auth, true));

describe('public-account QR code', () => {
  it('draws a proxy code as a QR code at 208 px and polls every 2 s until a sign-in replaces the stored one', async () => {
    let polls = 0;
    const { backend } = await open({ 'POST /wxmp/login/status': () => (++polls < 3 ? { success: true, data: { status: 0 } } : LOGIN) });
    expect(useAuthStore.getState().currentDevice!.wechat_bind).toBe(false);
    await requestCode();
    const qr = screen.getByTestId('qr-code');
    expect([qr.getAttribute('width'), qr.getAttribute('height')]).toEqual(['208', '208']);
    expect(screen.getByText('请使用微信扫描二维码')).toBeTruthy();
    expect(backend.requests.at(-1)).toMatchObject({ route: 'POST /wxmp/login/status', body: { scene_id: 's-1' }, authorization: null });

    backend.answer('GET /wx/bind-status', () => BOUND);
    await tick(PUBLIC_ACCOUNT_POLL_MS * 2);
    expect(checks(backend)).toBe(3);
    expect(localStorage.getItem('token')).toBe('fresh-token');
    expect(useAuthStore.getState().user).toMatchObject({ id: 9 });
    expect(screen.getByText('已绑定微信公众号')).toBeTruthy();
    expect(screen.getByText('绑定账号：小王')).toBeTruthy();
    await tick(PUBLIC_ACCOUNT_POLL_MS * 3);
    expect(checks(backend)).toBe(3);
  });

  it('a sign-in whose fresh status is still unbound shows the success view', async () => {
    await open({ 'POST /wxmp/login/status': () => LOGIN });
    await requestCode();
    expect(screen.getByText('绑定成功')).toBeTruthy();
    expect(screen.getByText('请关注公众号「测试公众号」开始使用公众号控制功能')).toBeTruthy();
  });

  it('another mode shows the image address as it is', async () => {
    await open({ 'POST /wxmp/login/qrcode': () => code({ mode: 'image', qrcode_url: 'https://mp.test/qr.png' }), 'POST /wxmp/login/status': () => ({}) });
    await requestCode();
    expect(screen.getByRole('img', { name: '微信登录二维码' }).getAttribute('src')).toBe('https://mp.test/qr.png');
    expect(screen.getByText('请使用微信扫描二维码关注公众号')).toBeTruthy();
  });

  it.each([
    [60, true],
    [0, false],
    [undefined, false],
  ])('a code with expire_seconds %s expires on its own: %s', async (seconds, expires) => {
    const { backend } = await open({
      'POST /wxmp/login/qrcode': () => code({ expire_seconds: seconds }),
      'POST /wxmp/login/status': () => ({ success: true, data: { status: 0 } }),
    });
    await requestCode();
    await tick(59_000);
    expect(screen.queryByTestId('qr-code')).not.toBeNull();
    await tick(1_000);
    expect(screen.queryByTestId('qr-code') === null).toBe(expires);
    expect(screen.queryByText('二维码已过期，请刷新') !== null).toBe(expires);
    const seen = checks(backend);
    await tick(PUBLIC_ACCOUNT_POLL_MS * 3);
    expect(checks(backend) === seen).toBe(expires);
  });

  it.each([
    ['a refused request', () => ({ success: false, message: '请先登录公众号' }), '请先登录公众号'],
    ['a refusal without message', () => ({ success: false }), '获取二维码失败'],
    ['a failed call', () => new Response('{"error":"服务繁忙"}', { status: 503 }), '服务繁忙'],
  ])('%s shows its text', async (_, answer, text) => {
    await open({ 'POST /wxmp/login/qrcode': answer });
    await requestCode();
    expect(screen.getByRole('alert').textContent).toBe(text);
  });
});

describe('public-account binding', () => {
  it('unbinds after the confirmation and hands back to the list', async () => {
    const onUnbound = vi.fn();
    const { backend } = await open({ 'GET /wx/bind-status': () => BOUND, 'POST /wx/unbind': () => ({ success: true }) }, onUnbound);
    expect(screen.getByText('您可以通过公众号「测试公众号」发送消息进行远程控制')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: '解除绑定' }));
    expect(screen.getByRole('dialog').textContent).toContain('解绑后将无法通过公众号远程控制，确定继续吗？');
    fireEvent.click(screen.getByRole('button', { name: '取消' }));
    expect(backend.count('POST /wx/unbind')).toBe(0);
    fireEvent.click(screen.getByRole('button', { name: '解除绑定' }));
    fireEvent.click(screen.getByRole('button', { name: '确认解绑' }));
    await tick(0);
    expect(onUnbound).toHaveBeenCalledOnce();
    expect(useAuthStore.getState().currentDevice!.wechat_bind).toBe(false);
    expect(screen.getByText('扫码绑定微信公众号')).toBeTruthy();
  });

  it.each([
    ['a refusal', () => ({ success: false, message: '未绑定' }), '未绑定'],
    ['a refusal without message', () => ({ success: false }), '解绑失败'],
  ])('%s to unbind stays bound with its text', async (_, answer, text) => {
    await open({ 'GET /wx/bind-status': () => BOUND, 'POST /wx/unbind': answer });
    fireEvent.click(screen.getByRole('button', { name: '解除绑定' }));
    fireEvent.click(screen.getByRole('button', { name: '确认解绑' }));
    await tick(0);
    expect(screen.getByRole('alert').textContent).toBe(text);
    expect(screen.getByText('已绑定微信公众号')).toBeTruthy();
  });

  it('reads the bound flag only at the top level of the reply', async () => {
    await open({ 'GET /wx/bind-status': () => ({ data: { is_bound: true } }) });
    expect(screen.getByText('扫码绑定微信公众号')).toBeTruthy();
  });

  it('a failed status load shows the error message and ends the loading', async () => {
    await open({ 'GET /wx/bind-status': () => new Response('', { status: 500 }) });
    expect(screen.getByRole('alert').textContent).toBe('Request failed: 500');
    expect(screen.queryByTestId('panel-loading')).toBeNull();
  });
});
