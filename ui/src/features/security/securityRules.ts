// What the security centre reads off a settings record and how its presets and switches change
// one. Every change returns a new record; the one given is never touched.
import type { SecuritySettings } from '../../shell';

export const DEFAULT_SAFE_BINS: readonly string[] = ['jq', 'cut', 'uniq', 'head', 'tail', 'tr', 'wc'];

export type PresetId = 'strict' | 'balanced' | 'permissive';
export type PresetMatch = PresetId | 'custom';

export const PRESET_CARDS: readonly { id: PresetId; label: string; icon: string; line: string }[] = [
  { id: 'strict', label: '严格', icon: '🔒', line: 'AI 不能操作电脑' },
  { id: 'balanced', label: '平衡', icon: '⚖️', line: '高危操作需确认' },
  { id: 'permissive', label: '宽松', icon: '🔓', line: '默认跳过白名单限制' },
];

export const PRESETS: Readonly<Record<PresetId, SecuritySettings>> = {
  strict: {
    sandbox: { mode: 'all', workspaceAccess: 'ro' },
    exec: { host: 'gateway', security: 'deny', ask: 'always', askFallback: 'deny', autoAllowSkills: false, safeBins: [] },
    elevated: { enabled: false, defaultLevel: 'off', allowFromConfigured: false },
    approvals: { forwardToChat: true },
  },
  balanced: {
    sandbox: { mode: 'non-main', workspaceAccess: 'ro' },
    exec: {
      host: 'gateway',
      security: 'allowlist',
      ask: 'on-miss',
      askFallback: 'deny',
      autoAllowSkills: false,
      safeBins: [...DEFAULT_SAFE_BINS],
    },
    elevated: { enabled: false, defaultLevel: 'off', allowFromConfigured: false },
    approvals: { forwardToChat: true },
  },
  permissive: {
    sandbox: { mode: 'off', workspaceAccess: 'rw' },
    exec: {
      host: 'gateway',
      security: 'full',
      ask: 'on-miss',
      askFallback: 'allowlist',
      autoAllowSkills: true,
      safeBins: [...DEFAULT_SAFE_BINS],
    },
    elevated: { enabled: true, defaultLevel: 'off', allowFromConfigured: false },
    approvals: { forwardToChat: true },
  },
};

export const cloneSettings = (s: SecuritySettings): SecuritySettings => ({
  sandbox: { ...s.sandbox },
  exec: { ...s.exec, safeBins: [...s.exec.safeBins] },
  elevated: { ...s.elevated },
  approvals: { ...s.approvals },
});

// Who may elevate and whether approvals go to chats are not the presets' business.
export function applyPreset(working: SecuritySettings, id: PresetId): SecuritySettings {
  const next = cloneSettings(PRESETS[id]);
  next.elevated.allowFromConfigured = working.elevated.allowFromConfigured;
  next.approvals.forwardToChat = working.approvals.forwardToChat;
  return next;
}

const sameList = (a: readonly string[], b: readonly string[]) => a.length === b.length && a.every((v, i) => v === b[i]);

function matchesPreset(s: SecuritySettings, p: SecuritySettings): boolean {
  return (
    s.sandbox.mode === p.sandbox.mode &&
    s.sandbox.workspaceAccess === p.sandbox.workspaceAccess &&
    s.exec.host === p.exec.host &&
    s.exec.security === p.exec.security &&
    s.exec.ask === p.exec.ask &&
    s.exec.askFallback === p.exec.askFallback &&
    s.exec.autoAllowSkills === p.exec.autoAllowSkills &&
    sameList(s.exec.safeBins, p.exec.safeBins) &&
    s.elevated.enabled === p.elevated.enabled &&
    s.elevated.defaultLevel === p.elevated.defaultLevel
  );
}

export function detectPreset(s: SecuritySettings | null): PresetMatch {
  if (!s) return 'balanced';
  return PRESET_CARDS.find((card) => matchesPreset(s, PRESETS[card.id]))?.id ?? 'custom';
}

// Every field, the safe-bin list in order.
export function settingsEqual(a: SecuritySettings, b: SecuritySettings): boolean {
  return (
    matchesPreset(a, b) &&
    a.elevated.allowFromConfigured === b.elevated.allowFromConfigured &&
    a.approvals.forwardToChat === b.approvals.forwardToChat
  );
}

export function summaryLine(s: SecuritySettings | null): string {
  if (!s) return '正在读取 OpenClaw 的安全配置';
  const { security, ask } = s.exec;
  if (security === 'deny') return '严格保护：AI 不能直接操作你的电脑';
  if (security === 'full' && ask === 'off') return '全开放模式：宿主机命令直接执行，不再询问';
  if (security === 'full') return '高权限模式：宿主机命令已跳过白名单限制';
  if (ask === 'always') return '谨慎模式：每次操作前都要先确认';
  if (ask === 'on-miss') return '平衡模式：高风险操作会先征求确认';
  if (s.elevated.enabled && s.elevated.allowFromConfigured) return '高权限模式：支持临时提权';
  return '宽松模式：AI 拥有较高执行权限';
}

export function computerOperationText(s: SecuritySettings): string {
  if (s.exec.security === 'deny') return '已禁止直接操作电脑';
  if (s.exec.security === 'full') return '完全放开，不走白名单';
  return '受限开启';
}

export function confirmationText(s: SecuritySettings): string {
  if (s.exec.security === 'full' && s.exec.ask === 'off') return '完全放开，不再确认';
  if (s.exec.ask === 'always') return '每次都先确认';
  if (s.exec.ask === 'on-miss') return '危险时先确认';
  return '不主动确认';
}

export function elevationText(s: SecuritySettings): string {
  if (!s.elevated.enabled) return '已关闭';
  if (!s.elevated.allowFromConfigured) return '已打开，但没人有权限用';
  if (s.elevated.defaultLevel === 'off') return '可临时开启';
  if (s.elevated.defaultLevel === 'full') return '默认高权限';
  return '默认先审批';
}

export function isolationText(s: SecuritySettings): string {
  if (s.sandbox.mode === 'off') return '不隔离';
  if (s.sandbox.mode === 'all') return '全部隔离';
  return '仅主聊天直连';
}

export interface Tile {
  label: string;
  value: string;
  hint: string;
}

export function tilesOf(s: SecuritySettings | null): Tile[] {
  return [
    { label: '电脑操作', value: s ? computerOperationText(s) : '--', hint: 'AI 能不能直接操作这台电脑' },
    { label: '确认方式', value: s ? confirmationText(s) : '--', hint: '风险操作是否会先征求确认' },
    {
      label: '临时提权',
      value: s ? elevationText(s) : '--',
      hint: s?.elevated.allowFromConfigured ? '已配置可提权的人' : '还没配置谁能提权',
    },
    { label: '隔离保护', value: s ? isolationText(s) : '--', hint: '不同聊天是否会被放进受限环境' },
  ];
}

export type Tone = 'red' | 'amber' | 'green';

export function bannerOf(s: SecuritySettings): { tone: Tone; text: string } {
  const allowsExec = s.exec.security !== 'deny';
  if (allowsExec && s.elevated.defaultLevel !== 'off' && s.elevated.allowFromConfigured) {
    return { tone: 'red', text: '当前权限偏高。建议只在确实需要自动化时使用，并保留确认机制。' };
  }
  if (allowsExec) {
    return { tone: 'amber', text: '当前允许 AI 操作电脑。下面这些开关决定它是"谨慎使用"还是"高权限放开"。' };
  }
  return { tone: 'green', text: '当前是严格保护模式，AI 不能直接操作你的电脑。' };
}

// One switch of a section: what it shows and what turning it on or off writes.
export interface SwitchRule {
  id: string;
  title: string;
  description: string;
  on(s: SecuritySettings): boolean;
  set(s: SecuritySettings, on: boolean): SecuritySettings;
}

export interface SectionRule {
  id: 'exec' | 'sandbox' | 'elevated';
  title: string;
  note?: string;
  status(s: SecuritySettings): string;
  badge(on: boolean): { text: string; tone: Tone };
  main: Omit<SwitchRule, 'title' | 'description'>;
  items: SwitchRule[];
}

const withExec = (s: SecuritySettings, exec: Partial<SecuritySettings['exec']>): SecuritySettings => {
  const next = cloneSettings(s);
  Object.assign(next.exec, exec);
  return next;
};
const withSandbox = (s: SecuritySettings, sandbox: Partial<SecuritySettings['sandbox']>): SecuritySettings => {
  const next = cloneSettings(s);
  Object.assign(next.sandbox, sandbox);
  return next;
};
const withElevated = (s: SecuritySettings, elevated: Partial<SecuritySettings['elevated']>): SecuritySettings => {
  const next = cloneSettings(s);
  Object.assign(next.elevated, elevated);
  return next;
};

export const SECTIONS: readonly SectionRule[] = [
  {
    id: 'exec',
    title: '执行控制',
    note: '当前策略会同时影响宿主机执行，以及聊天里选中的目标节点执行。',
    status: computerOperationText,
    badge: (on) => (on ? { text: '已开启', tone: 'red' } : { text: '已禁止', tone: 'green' }),
    main: {
      id: 'exec',
      on: (s) => s.exec.security !== 'deny',
      // Back on means the allowlist, whatever it was before.
      set: (s, on) => withExec(s, { security: on ? 'allowlist' : 'deny' }),
    },
    items: [
      {
        id: 'host_exec_full',
        title: '跳过白名单限制',
        description: '开启后，宿主机命令不再受 allowlist 白名单限制。若同时关闭“遇到危险操作先问我”，则会变成直接执行、不再确认。',
        on: (s) => s.exec.security === 'full',
        set: (s, on) => withExec(s, { security: on ? 'full' : 'allowlist' }),
      },
      {
        id: 'approval_on_miss',
        title: '遇到危险操作先问我',
        description: '建议开启。白名单之外的命令会先征求你的确认，再决定是否执行。',
        on: (s) => s.exec.ask !== 'off',
        set: (s, on) => withExec(s, { ask: on ? (s.exec.ask === 'always' ? 'always' : 'on-miss') : 'off' }),
      },
      {
        id: 'always_require_approval',
        title: '每次操作都先问我',
        description: '开启后，AI 每次执行命令前都会先等你确认，最谨慎，但操作会更慢。',
        on: (s) => s.exec.ask === 'always',
        set: (s, on) => withExec(s, { ask: on ? 'always' : 'on-miss' }),
      },
      {
        id: 'approval_fallback_continue',
        title: '确认窗口出问题时仍继续执行',
        description: '建议关闭。这样就算确认窗口没弹出来，也不会自动继续执行高风险操作。',
        on: (s) => s.exec.askFallback !== 'deny',
        set: (s, on) => withExec(s, { askFallback: on ? 'allowlist' : 'deny' }),
      },
      {
        id: 'auto_allow_skills',
        title: '自动信任技能自带命令',
        description: '开启后，OpenClaw 已知技能里带的命令会自动被视为可信。普通用户通常建议关闭。',
        on: (s) => s.exec.autoAllowSkills,
        set: (s, on) => withExec(s, { autoAllowSkills: on }),
      },
      {
        id: 'safe_bins',
        title: '常见安全小工具免确认',
        description: '只针对像 jq、cut、head 这类只处理输入文本的小工具。开启后，它们可以更顺畅执行。',
        on: (s) => s.exec.safeBins.length > 0,
        set: (s, on) => withExec(s, { safeBins: on ? [...DEFAULT_SAFE_BINS] : [] }),
      },
    ],
  },
  {
    id: 'sandbox',
    title: '隔离保护',
    status: isolationText,
    badge: (on) => (on ? { text: '已隔离', tone: 'green' } : { text: '未隔离', tone: 'amber' }),
    main: {
      id: 'sandbox',
      on: (s) => s.sandbox.mode !== 'off',
      set: (s, on) => withSandbox(s, { mode: on ? 'non-main' : 'off' }),
    },
    items: [
      {
        id: 'sandbox_workspace_write',
        title: '允许受限模式修改文件',
        description: '开启后，就算 AI 在隔离模式里运行，也仍然可以改动当前工作区文件。关闭后只能读取，不能修改。',
        on: (s) => s.sandbox.workspaceAccess === 'rw',
        set: (s, on) => withSandbox(s, { workspaceAccess: on ? 'rw' : 'ro' }),
      },
    ],
  },
  {
    id: 'elevated',
    title: '提权控制',
    status: elevationText,
    badge: (on) => (on ? { text: '已开启', tone: 'amber' } : { text: '已关闭', tone: 'green' }),
    main: {
      id: 'elevated',
      on: (s) => s.elevated.enabled,
      set: (s, on) => withElevated(s, { enabled: on }),
    },
    items: [
      {
        id: 'elevated_default_mode',
        title: '新聊天默认带高权限',
        description: '建议关闭。开启后，新聊天会默认处在更高权限状态。这里会设为"先审批再提权"，不会直接跳过审批。',
        on: (s) => s.elevated.defaultLevel !== 'off',
        set: (s, on) => withElevated(s, { defaultLevel: on ? 'ask' : 'off' }),
      },
    ],
  },
];

export const SAVED_MESSAGE = '已同步到 openclaw.json 与 exec-approvals.json';
export const NOT_CONNECTED_NOTE = 'OpenClaw 当前未连接，部分设置暂时只能查看，不能同步保存。';
