import { describe, expect, it } from 'vitest';
import type { SecuritySettings } from '../../shell';
import {
  DEFAULT_SAFE_BINS,
  PRESETS,
  SECTIONS,
  applyPreset,
  bannerOf,
  cloneSettings,
  confirmationText,
  detectPreset,
  elevationText,
  settingsEqual,
  summaryLine,
  type SwitchRule,
} from './securityRules';

type Patch = {
  sandbox?: Partial<SecuritySettings['sandbox']>;
  exec?: Partial<SecuritySettings['exec']>;
  elevated?: Partial<SecuritySettings['elevated']>;
  approvals?: Partial<SecuritySettings['approvals']>;
};

const make = (base: SecuritySettings, patch: Patch = {}): SecuritySettings => {
  const s = cloneSettings(base);
  Object.assign(s.sandbox, patch.sandbox);
  Object.assign(s.exec, patch.exec);
  Object.assign(s.elevated, patch.elevated);
  Object.assign(s.approvals, patch.approvals);
  return s;
};
const balanced = (patch?: Patch) => make(PRESETS.balanced, patch);

const rule = (id: string): SwitchRule => {
  for (const section of SECTIONS) {
    if (section.main.id === id) return { ...section.main, title: section.title, description: '' };
    const item = section.items.find((i) => i.id === id);
    if (item) return item;
  }
  throw new Error(`no switch ${id}`);
};
const flip = (s: SecuritySettings, id: string, on: boolean) => rule(id).set(s, on);

describe('preset detection', () => {
  it.each<[string, SecuritySettings | null, string]>([
    ['no working copy', null, 'balanced'],
    ['strict', make(PRESETS.strict), 'strict'],
    ['balanced', balanced(), 'balanced'],
    ['permissive', make(PRESETS.permissive), 'permissive'],
    ['balanced, who may elevate and forwarding aside', balanced({ elevated: { allowFromConfigured: true }, approvals: { forwardToChat: false } }), 'balanced'],
    ['balanced with its safe bins in another order', balanced({ exec: { safeBins: [...DEFAULT_SAFE_BINS].reverse() } }), 'custom'],
    ['balanced on another host', balanced({ exec: { host: 'sandbox' } }), 'custom'],
    ['strict with the default elevation on', make(PRESETS.strict, { elevated: { defaultLevel: 'ask' } }), 'custom'],
  ])('%s → %s', (_, settings, expected) => {
    expect(detectPreset(settings)).toBe(expected);
  });

  it('applying a preset keeps who may elevate and approval forwarding, and copies the lists', () => {
    const loaded = make(PRESETS.permissive, { elevated: { allowFromConfigured: true }, approvals: { forwardToChat: false } });
    const strict = applyPreset(loaded, 'strict');
    expect(strict).toEqual(make(PRESETS.strict, { elevated: { allowFromConfigured: true }, approvals: { forwardToChat: false } }));
    const next = applyPreset(loaded, 'balanced');
    next.exec.safeBins.push('rm');
    expect(PRESETS.balanced.exec.safeBins).toEqual(DEFAULT_SAFE_BINS);
  });
});

describe('dirty tracking', () => {
  it.each<[string, SecuritySettings, boolean]>([
    ['a copy', balanced(), true],
    ['safe bins in another order', balanced({ exec: { safeBins: ['cut', 'jq', 'uniq', 'head', 'tail', 'tr', 'wc'] } }), false],
    ['who may elevate', balanced({ elevated: { allowFromConfigured: true } }), false],
    ['approval forwarding', balanced({ approvals: { forwardToChat: false } }), false],
    ['workspace access', balanced({ sandbox: { workspaceAccess: 'rw' } }), false],
  ])('%s: equal %s', (_, other, equal) => {
    expect(settingsEqual(balanced(), other)).toBe(equal);
  });
});

describe('summary line', () => {
  it.each<[string, SecuritySettings | null, string]>([
    ['nothing loaded', null, '正在读取 OpenClaw 的安全配置'],
    ['deny', balanced({ exec: { security: 'deny', ask: 'off' } }), '严格保护：AI 不能直接操作你的电脑'],
    ['full, never asking', balanced({ exec: { security: 'full', ask: 'off' } }), '全开放模式：宿主机命令直接执行，不再询问'],
    ['full', balanced({ exec: { security: 'full', ask: 'always' } }), '高权限模式：宿主机命令已跳过白名单限制'],
    ['always asking', balanced({ exec: { ask: 'always' } }), '谨慎模式：每次操作前都要先确认'],
    ['asking on a miss', balanced(), '平衡模式：高风险操作会先征求确认'],
    ['elevation someone may use', balanced({ exec: { ask: 'off' }, elevated: { enabled: true, allowFromConfigured: true } }), '高权限模式：支持临时提权'],
    ['elevation nobody may use', balanced({ exec: { ask: 'off' }, elevated: { enabled: true } }), '宽松模式：AI 拥有较高执行权限'],
  ])('%s', (_, settings, line) => {
    expect(summaryLine(settings)).toBe(line);
  });
});

describe('status texts and banner', () => {
  it.each<[Patch, string]>([
    [{ elevated: { enabled: false, allowFromConfigured: true } }, '已关闭'],
    [{ elevated: { enabled: true, defaultLevel: 'full' } }, '已打开，但没人有权限用'],
    [{ elevated: { enabled: true, allowFromConfigured: true, defaultLevel: 'off' } }, '可临时开启'],
    [{ elevated: { enabled: true, allowFromConfigured: true, defaultLevel: 'full' } }, '默认高权限'],
    [{ elevated: { enabled: true, allowFromConfigured: true, defaultLevel: 'on' } }, '默认先审批'],
  ])('elevation %j → %s', (patch, text) => {
    expect(elevationText(balanced(patch))).toBe(text);
  });

  it.each<[Patch, string]>([
    [{ exec: { security: 'full', ask: 'off' } }, '完全放开，不再确认'],
    [{ exec: { security: 'allowlist', ask: 'off' } }, '不主动确认'],
    [{ exec: { security: 'full', ask: 'always' } }, '每次都先确认'],
  ])('confirmation %j → %s', (patch, text) => {
    expect(confirmationText(balanced(patch))).toBe(text);
  });

  it.each<[Patch, string]>([
    [{ exec: { security: 'allowlist' }, elevated: { defaultLevel: 'ask', allowFromConfigured: true } }, 'red'],
    [{ exec: { security: 'allowlist' }, elevated: { defaultLevel: 'ask', allowFromConfigured: false } }, 'amber'],
    [{ exec: { security: 'deny' }, elevated: { defaultLevel: 'full', allowFromConfigured: true } }, 'green'],
  ])('banner of %j is %s', (patch, tone) => {
    expect(bannerOf(balanced(patch)).tone).toBe(tone);
  });
});

describe('switches', () => {
  it('command execution off and on again gives the allowlist, even from full', () => {
    const full = balanced({ exec: { security: 'full' } });
    const off = flip(full, 'exec', false);
    expect(off.exec.security).toBe('deny');
    expect(rule('exec').on(off)).toBe(false);
    expect(flip(off, 'exec', true).exec.security).toBe('allowlist');
  });

  it('asking on a miss off and on again gives on-miss, even from always', () => {
    const always = balanced({ exec: { ask: 'always' } });
    const off = flip(always, 'approval_on_miss', false);
    expect(off.exec.ask).toBe('off');
    expect(flip(off, 'approval_on_miss', true).exec.ask).toBe('on-miss');
    expect(flip(always, 'approval_on_miss', true).exec.ask).toBe('always');
  });

  it('safe bins on restores the default seven, whatever was loaded, and that is a change', () => {
    const loaded = balanced({ exec: { safeBins: ['awk'] } });
    const on = flip(flip(loaded, 'safe_bins', false), 'safe_bins', true);
    expect(on.exec.safeBins).toEqual(DEFAULT_SAFE_BINS);
    expect(settingsEqual(on, loaded)).toBe(false);
  });

  it.each<[string, boolean, Patch, Patch]>([
    ['host_exec_full', true, {}, { exec: { security: 'full' } }],
    ['host_exec_full', false, { exec: { security: 'full' } }, { exec: { security: 'allowlist' } }],
    ['always_require_approval', true, {}, { exec: { ask: 'always' } }],
    ['always_require_approval', false, { exec: { ask: 'always' } }, { exec: { ask: 'on-miss' } }],
    ['approval_fallback_continue', true, {}, { exec: { askFallback: 'allowlist' } }],
    ['approval_fallback_continue', false, { exec: { askFallback: 'full' } }, { exec: { askFallback: 'deny' } }],
    ['auto_allow_skills', true, {}, { exec: { autoAllowSkills: true } }],
    ['safe_bins', false, {}, { exec: { safeBins: [] } }],
    ['sandbox', false, {}, { sandbox: { mode: 'off' } }],
    ['sandbox', true, { sandbox: { mode: 'off' } }, { sandbox: { mode: 'non-main' } }],
    ['sandbox_workspace_write', true, {}, { sandbox: { workspaceAccess: 'rw' } }],
    ['sandbox_workspace_write', false, { sandbox: { workspaceAccess: 'rw' } }, { sandbox: { workspaceAccess: 'ro' } }],
    ['elevated', true, {}, { elevated: { enabled: true } }],
    ['elevated_default_mode', true, {}, { elevated: { defaultLevel: 'ask' } }],
    ['elevated_default_mode', false, { elevated: { defaultLevel: 'full' } }, { elevated: { defaultLevel: 'off' } }],
  ])('%s turned %s', (id, on, from, to) => {
    const before = balanced(from);
    const after = flip(before, id, on);
    expect(after).toEqual(balanced({ ...from, ...to, exec: { ...from.exec, ...to.exec } }));
    expect(rule(id).on(after)).toBe(on);
    expect(before).toEqual(balanced(from));
  });

  it('a switch changed and changed back is clean, unless turning it on writes another word than was loaded', () => {
    const loaded = balanced({ exec: { askFallback: 'full' } });
    expect(settingsEqual(flip(flip(loaded, 'auto_allow_skills', true), 'auto_allow_skills', false), loaded)).toBe(true);
    const back = flip(flip(loaded, 'approval_fallback_continue', false), 'approval_fallback_continue', true);
    expect(back.exec.askFallback).toBe('allowlist');
    expect(settingsEqual(back, loaded)).toBe(false);
  });
});
