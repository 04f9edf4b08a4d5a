import { act, fireEvent, render, screen } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { SecuritySettings, SecuritySettingsResponse } from '../../shell';
import { deferred, installFakeBridge, rejects, returns } from '../../test/fakeBridge';
import { SecurityCenterPage } from './SecurityCenterPage';
import { PRESETS, cloneSettings } from './securityRules';

const loaded = (): SecuritySettings => {
  const s = cloneSettings(PRESETS.balanced);
  s.elevated.allowFromConfigured = true;
  return s;
};

const response = (patch: Partial<SecuritySettingsResponse> = {}): SecuritySettingsResponse => ({
  settings: loaded(),
  openclawConnected: true,
  openclawConfigPath: '/home/u/.brontal/.openclaw.json',
  openclawConfigHash: 'abc',
  execApprovalsPath: '/home/u/.brontal/exec-approvals.json',
  warnings: [],
  ...patch,
});

const saveButton = () => screen.getByRole('button', { name: /保存配置|保存中/ }) as HTMLButtonElement;
const switchNamed = (name: string) => screen.getByRole('switch', { name }) as HTMLButtonElement;
const description = () => document.querySelector('header p')?.textContent;

async function open(answer = returns(response())) {
  const bridge = installFakeBridge({ get_security_settings: answer });
  render(<SecurityCenterPage />);
  await act(async () => {});
  return bridge;
}

beforeEach(() => {
  for (const level of ['log', 'warn', 'error'] as const) vi.spyOn(console, level).mockImplementation(() => {});
});

describe('security centre', () => {
  it('shows the loaded settings as their preset, saves a preset applied and reports the sync', async () => {
    const bridge = await open();
    expect(description()).toBe('平衡模式：高风险操作会先征求确认');
    expect(document.querySelector('[data-preset="balanced"]')!.getAttribute('aria-pressed')).toBe('true');
    expect(saveButton().disabled).toBe(true);
    expect(screen.getByTestId('storage').textContent).toContain('/home/u/.brontal/exec-approvals.json');
    expect(document.querySelector('[data-section="approvals"]')!.textContent).toContain('固定开启');
    expect(switchNamed('外部渠道审批状态').disabled).toBe(true);

    const saved = cloneSettings(PRESETS.strict);
    saved.elevated.allowFromConfigured = true;
    const reply = deferred<SecuritySettingsResponse>();
    bridge.answer('save_security_settings', () => reply.promise);
    fireEvent.click(screen.getByText('严格'));
    expect(description()).toBe('严格保护：AI 不能直接操作你的电脑');
    expect(screen.getByTestId('security-banner').dataset.tone).toBe('green');
    fireEvent.click(saveButton());
    expect(saveButton().textContent).toBe('保存中...');
    expect(bridge.calls.at(-1)).toEqual({ cmd: 'save_security_settings', args: { settings: saved } });

    await act(async () => reply.resolve(response({ settings: saved })));
    expect(screen.getByRole('status').textContent).toBe('已同步到 openclaw.json 与 exec-approvals.json');
    expect(saveButton().disabled).toBe(true);
    fireEvent.click(screen.getByText('推荐值'));
    expect(screen.queryByRole('status')).toBeNull();
    expect(saveButton().disabled).toBe(false);
  });

  it('a switch changed and back leaves nothing to save; a section off hides its items', async () => {
    await open();
    fireEvent.click(switchNamed('自动信任技能自带命令'));
    expect(saveButton().disabled).toBe(false);
    expect(screen.getByText('当前为自定义配置，手动调整了各项开关')).toBeTruthy();
    fireEvent.click(switchNamed('自动信任技能自带命令'));
    expect(saveButton().disabled).toBe(true);

    fireEvent.click(switchNamed('执行控制'));
    expect(screen.queryByRole('switch', { name: '跳过白名单限制' })).toBeNull();
    expect(document.querySelector('[data-section="exec"] [data-testid="section-badge"]')!.textContent).toBe('已禁止');
    expect(document.querySelector('[data-tile="电脑操作"]')!.textContent).toContain('已禁止直接操作电脑');
  });

  it('an item explains itself behind its information button', async () => {
    await open();
    const text = '建议开启。白名单之外的命令会先征求你的确认，再决定是否执行。';
    expect(screen.queryByText(text)).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: '查看遇到危险操作先问我说明' }));
    expect(screen.getByText(text)).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: '查看遇到危险操作先问我说明' }));
    expect(screen.queryByText(text)).toBeNull();
  });

  it('without the gateway the settings can be edited but not saved', async () => {
    await open(returns(response({ openclawConnected: false, openclawConfigPath: null, warnings: ['读取 openclaw.json 失败'] })));
    expect(screen.getByTestId('not-connected').textContent).toBe('OpenClaw 当前未连接，部分设置暂时只能查看，不能同步保存。');
    expect(screen.getByTestId('warnings').textContent).toBe('运行时提示读取 openclaw.json 失败');
    expect(screen.getByTestId('storage').textContent).toContain('当前未连接');
    fireEvent.click(screen.getByText('宽松'));
    expect(document.querySelector('[data-preset="permissive"]')!.getAttribute('aria-pressed')).toBe('true');
    expect(saveButton().disabled).toBe(true);
  });

  it('a failed load shows its text and placeholders, and nothing can be edited', async () => {
    await open(rejects('OpenClaw connection timeout'));
    expect(screen.getByRole('alert').textContent).toBe('OpenClaw connection timeout');
    expect(screen.getAllByTestId('section-placeholder')).toHaveLength(4);
    expect(description()).toBe('正在读取 OpenClaw 的安全配置');
    expect(document.querySelector('[data-tile="电脑操作"]')!.textContent).toContain('--');
    fireEvent.click(screen.getByText('严格'));
    expect(saveButton().disabled).toBe(true);
    expect(document.querySelector('[data-preset="balanced"]')!.getAttribute('aria-pressed')).toBe('true');
  });

  it('a failed save keeps the edited copy, so it can be saved again', async () => {
    const bridge = await open();
    bridge.answer('save_security_settings', rejects('OpenClaw config hash missing; reload and retry'));
    fireEvent.click(switchNamed('隔离保护'));
    await act(async () => fireEvent.click(saveButton()));
    expect(screen.getByRole('alert').textContent).toBe('OpenClaw config hash missing; reload and retry');
    expect(switchNamed('隔离保护').getAttribute('aria-checked')).toBe('false');
    expect(saveButton().disabled).toBe(false);
  });
});
