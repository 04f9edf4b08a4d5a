import { beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge, rejects, returns } from '../../test/fakeBridge';
import { clearWeixinConfig, getWeixinQRCode, getWeixinQRCodeStatus, isWeixinPluginEnabled, saveWeixinConfig } from './weixinCommands';

beforeEach(() => {
  for (const level of ['log', 'error'] as const) vi.spyOn(console, level).mockImplementation(() => {});
});

describe('Weixin command wrappers', () => {
  it('logs the status reply with its bot token masked and returns it whole', async () => {
    const reply = { ret: 0, status: 'confirmed', bot_token: 'bt-secret', baseurl: 'https://w' };
    const bridge = installFakeBridge({ get_weixin_qrcode_status: returns(reply) });
    await expect(getWeixinQRCodeStatus('q1')).resolves.toEqual(reply);
    expect(bridge.calls).toEqual([{ cmd: 'get_weixin_qrcode_status', args: { qrcode: 'q1' } }]);
    const [line, logged] = vi.mocked(console.log).mock.calls[0];
    expect(line).toBe('[API] Weixin QRCode status:');
    expect(JSON.stringify(logged)).not.toContain('bt-secret');
  });

  // [wrapper, command, failure log line, what the caller sees]
  const failures: Array<[string, () => Promise<unknown>, string, string | null, 'rethrow' | false]> = [
    ['getWeixinQRCode', getWeixinQRCode, 'get_weixin_qrcode', null, 'rethrow'],
    ['saveWeixinConfig', () => saveWeixinConfig({ baseurl: 'b', bot_token: 't', ilink_bot_id: 'i', ilink_user_id: 'u' }),
      'save_weixin_config', '[API] Failed to save weixin config:', 'rethrow'],
    ['clearWeixinConfig', clearWeixinConfig, 'clear_weixin_config', '[API] Failed to clear weixin config:', 'rethrow'],
    ['isWeixinPluginEnabled', isWeixinPluginEnabled, 'is_weixin_plugin_enabled',
      '[API] Failed to check weixin plugin status:', false],
  ];
  it.each(failures)('%s on failure', async (_name, run, cmd, line, outcome) => {
    installFakeBridge({ [cmd]: rejects('请求微信接口失败: boom') });
    const result = run();
    if (outcome === 'rethrow') await expect(result).rejects.toBe('请求微信接口失败: boom');
    else await expect(result).resolves.toBe(false);
    const lines = vi.mocked(console.error).mock.calls.map((c) => c[0]);
    expect(lines).toEqual(line ? [line] : []);
  });

  it.each([
    ['saveWeixinConfig', () => saveWeixinConfig({ baseurl: 'b', bot_token: 't', ilink_bot_id: 'i', ilink_user_id: 'u' }),
      'save_weixin_config', '[API] Weixin config saved'],
    ['clearWeixinConfig', clearWeixinConfig, 'clear_weixin_config', '[API] Weixin config cleared'],
  ])('%s logs its success line', async (_name, run, cmd, line) => {
    installFakeBridge({ [cmd]: returns(null) });
    await expect(run()).resolves.toBeUndefined();
    expect(vi.mocked(console.log).mock.calls.map((c) => c[0])).toEqual([line]);
  });
});
