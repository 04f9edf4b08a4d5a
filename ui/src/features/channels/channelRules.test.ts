import { describe, expect, it } from 'vitest';
import type { FeishuConfig } from '../../shell';
import {
  acceptWeixinQRCode,
  afterStatusSuccess,
  cardSiriKey,
  confirmedAccount,
  expiryMs,
  isFeishuBound,
  listIsBound,
  loginOf,
  panelBindStatus,
  panelSiriKey,
  statusFailureError,
} from './channelRules';

describe('Siri key masking', () => {
  // No form may show every character of the key.
  it.each([
    ['abcdefghij', '****', '****'],
    ['abcdefghijk', '****', 'abcdef****hijk'],
    ['abcdefghijkl', '****', 'abcdef****ijkl'],
    ['abcdefghijklm', 'abcdefgh****jklm', 'abcdef****jklm'],
  ])('%s: card %s, panel %s', (key, card, panel) => {
    expect(cardSiriKey(key)).toBe(card);
    expect(panelSiriKey(key)).toBe(panel);
  });

  it.each([undefined, null, ''])('no key (%j) reads as not bound in the panel', (key) => {
    expect(panelSiriKey(key)).toBe('未绑定');
  });
});

describe('Feishu card status', () => {
  it.each<[string, FeishuConfig | null, boolean]>([
    ['enabled with an app id', { appId: 'cli_a', appSecret: 's', enabled: true }, true],
    ['disabled', { appId: 'cli_a', appSecret: 's', enabled: false }, false],
    ['empty app id', { appId: '', appSecret: 's', enabled: true }, false],
    ['no configuration', null, false],
    ['app id missing', { appSecret: 's', enabled: true } as unknown as FeishuConfig, false],
  ])('%s → %s', (_, config, bound) => {
    expect(isFeishuBound(config)).toBe(bound);
  });
});

describe('public-account bind status', () => {
  it.each<[string, object | null, boolean, boolean]>([
    ['top level', { is_bound: true }, true, true],
    ['only inside data', { data: { is_bound: true } }, true, false],
    ['top level wins', { is_bound: false, data: { is_bound: true } }, false, false],
    ['not a boolean', { is_bound: 'yes' }, false, true],
    ['nothing', null, false, false],
  ])('%s: list %s, panel %s', (_, reply, list, panel) => {
    expect(listIsBound(reply as never)).toBe(list);
    expect(panelBindStatus(reply as never).is_bound).toBe(panel);
  });

  it.each([
    [{ expire_seconds: 60 }, 60_000],
    [{ expire_seconds: 0 }, null],
    [{}, null],
    [{ expire_seconds: -5 }, null],
  ])('a code with %j expires after %s ms', (code, ms) => {
    expect(expiryMs(code)).toBe(ms);
  });

  it.each([
    [{ success: true, data: { status: 1, token: 't', user: { id: 1 } } }, true],
    [{ success: true, data: { status: 0, token: 't', user: { id: 1 } } }, false],
    [{ success: true, data: { status: 1, user: { id: 1 } } }, false],
    [{ success: false, data: { status: 1, token: 't', user: { id: 1 } } }, false],
  ])('login reply %j signs in: %s', (reply, signsIn) => {
    expect(loginOf(reply as never) !== null).toBe(signsIn);
  });
});

describe('Weixin sign-in replies', () => {
  it.each([
    [{ ret: 0, qrcode: 'q', qrcode_img_content: 'c', qrcode_img_base64: 'data:x' }, true],
    [{ ret: 0, qrcode: 'q', qrcode_img_content: 'c' }, true],
    [{ ret: 1, qrcode: 'q', qrcode_img_content: 'c' }, false],
    [{ ret: 0, qrcode: 'q', qrcode_img_content: '' }, false],
    [{ ret: 0, qrcode_img_content: 'c' }, false],
  ])('code %j accepted: %s', (reply, accepted) => {
    expect(acceptWeixinQRCode(reply) !== null).toBe(accepted);
  });

  const ACCOUNT = { baseurl: 'b', bot_token: 't', ilink_bot_id: 'i', ilink_user_id: 'u' };
  it.each([
    [{ ret: 0, status: 'confirmed', ...ACCOUNT, qrcode: 'q' }, ACCOUNT],
    // A missing token is left missing for the native side to refuse, not saved empty.
    [{ ret: 0, status: 'confirmed', baseurl: 'b', ilink_bot_id: 'i', ilink_user_id: 'u' }, { baseurl: 'b', ilink_bot_id: 'i', ilink_user_id: 'u' }],
    [{ ret: 1, status: 'confirmed', bot_token: 't' }, null],
    [{ ret: 0, status: 'scanned' }, null],
  ])('status %j saves %j', (reply, saved) => {
    expect(confirmedAccount(reply)).toStrictEqual(saved);
  });

  const PREFIXED = '扫码状态检查失败，正在自动重试：timeout';
  it.each([
    ['', PREFIXED],
    ['扫码状态检查失败，正在自动重试：earlier', PREFIXED],
    ['获取二维码失败', '获取二维码失败'],
  ])('a failed check over %j shows %j', (current, shown) => {
    expect(statusFailureError(current, 'timeout')).toBe(shown);
  });

  it.each([
    [PREFIXED, ''],
    ['保存配置失败: x', '保存配置失败: x'],
  ])('a good check over %j leaves %j', (current, left) => {
    expect(afterStatusSuccess(current)).toBe(left);
  });
});
