import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { useAuthStore } from '../session';
import { installFakeBackend } from '../../test/fakeBackend';
import { installFakeBridge, rejects, returns } from '../../test/fakeBridge';
import { RemoteControlPage } from './RemoteControlPage';

const auth = useAuthStore.getState();
const SECRETS = ['wxbot-bot-token-1', 'feishu-app-secret-1', 'siri-key-0123456789', 'signin-token-1'];

const consoleText = () =>
  (['log', 'info', 'warn', 'error'] as const)
    .flatMap((level) => vi.mocked(console[level]).mock.calls)
    .map((args) => args.map((a) => (typeof a === 'string' ? a : JSON.stringify(a))).join(' '))
    .join('\n');

beforeEach(() => {
  for (const level of ['log', 'info', 'warn', 'error'] as const) vi.spyOn(console, level).mockImplementation(() => {});
  useAuthStore.setState({
    currentDevice: { id: 7, device_name: 'd', siri_key: SECRETS[2], wechat_bind: false, ws_connected: true },
    token: 'tok',
    isAuthenticated: true,
  });
});
afterEach(() => useAuthStore.setState(auth, true));

it('no bot token, App Secret, Siri key or sign-in token reaches the console through the channel panels', async () => {
  installFakeBridge({
    is_weixin_plugin_enabled: returns(false),
    get_feishu_config: returns({ appId: 'cli_a', appSecret: SECRETS[1], enabled: true }),
    test_feishu_connection: returns({ success: true, message: null, bot_name: 'b' }),
    save_feishu_config: rejects(`config write failed`),
    get_weixin_qrcode: returns({ ret: 0, qrcode: 'q', qrcode_img_content: 'c' }),
    get_weixin_qrcode_status: returns({ ret: 0, status: 'confirmed', baseurl: 'b', bot_token: SECRETS[0], ilink_bot_id: 'i', ilink_user_id: 'u' }),
    save_weixin_config: rejects('restart failed'),
  });
  installFakeBackend({
    'GET /wx/bind-status': () => ({ is_bound: false }),
    'POST /wxmp/login/qrcode': () => ({ success: true, data: { scene_id: 's', qrcode_url: 'u', mode: 'proxy' } }),
    'POST /wxmp/login/status': () => ({ success: true, data: { status: 1, token: SECRETS[3], user: { id: 1 } } }),
  });
  render(<RemoteControlPage />);
  await act(async () => {});
  const visit = async (id: string, steps: () => Promise<void>) => {
    fireEvent.click(document.querySelector(`[data-channel="${id}"]`)!);
    await act(async () => {});
    await steps();
    fireEvent.click(screen.getByRole('button', { name: '返回控制列表' }));
    await act(async () => {});
  };
  await visit('weixin', async () => {
    await act(async () => fireEvent.click(screen.getByRole('button', { name: '获取绑定二维码' })));
    await act(async () => {});
    expect(screen.getByRole('alert').textContent).toBe('保存配置失败: restart failed');
  });
  await visit('feishu', async () => {
    await act(async () => fireEvent.click(screen.getByRole('button', { name: '检测连接' })));
    await act(async () => fireEvent.click(screen.getByRole('button', { name: '保存配置' })));
  });
  await visit('wechat', async () => {
    await act(async () => fireEvent.click(screen.getByRole('button', { name: '获取绑定二维码' })));
    await act(async () => {});
    expect(localStorage.getItem('token')).toBe(SECRETS[3]);
  });
  await visit('siri', async () => {});

  const text = consoleText();
  expect(text).toContain('[API] Weixin QRCode status:');
  for (const secret of SECRETS) expect(text).not.toContain(secret);
});
