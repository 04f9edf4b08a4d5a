import { act, fireEvent, render, screen } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { SkillEntry, SkillStatusReport } from '../../shell';
import { deferred, installFakeBridge, rejects, returns, type FakeBridge } from '../../test/fakeBridge';
import { SkillsPage } from './SkillsPage';

const entry = (name: string, patch: Partial<SkillEntry> = {}): SkillEntry => ({
  name,
  skillKey: name,
  description: `${name} skill`,
  source: 'openclaw-workspace',
  bundled: false,
  emoji: null,
  homepage: null,
  disabled: false,
  eligible: true,
  ...patch,
});

const report = (skills: SkillEntry[]): SkillStatusReport => ({
  workspaceDir: '/home/u/.brontal/workspace',
  managedSkillsDir: '/home/u/.brontal/skills',
  skills,
});

const IMPORTED = {
  scope: 'workspace',
  sourcePath: '/tmp/my-skill',
  destinationRoot: '/home/u/.brontal/workspace/skills',
  targetPath: '/home/u/.brontal/workspace/skills/my-skill',
  skillDirName: 'my-skill',
  overwritten: false,
};

async function open(script: Record<string, (args?: Record<string, unknown>) => unknown> = {}): Promise<FakeBridge> {
  const bridge = installFakeBridge({
    get_skills_list: returns(report([entry('weather', { bundled: true, emoji: '🌤️' }), entry('notes', { disabled: true, eligible: false })])),
    ...script,
  });
  render(<SkillsPage />);
  await act(async () => {});
  return bridge;
}

const toggles = (bridge: FakeBridge) => bridge.calls.filter((c) => c.cmd === 'toggle_skill');
const pathField = () => screen.getByPlaceholderText('例如：/Users/xxx/Downloads/my-skill') as HTMLInputElement;
const row = (key: string) => document.querySelector(`[data-skill="${key}"]`) as HTMLElement;

beforeEach(() => {
  for (const level of ['log', 'warn', 'error'] as const) vi.spyOn(console, level).mockImplementation(() => {});
});

describe('skills list', () => {
  it('shows counts, tags and switches, and filters by availability', async () => {
    await open();
    expect(screen.getByTestId('skill-counts').textContent).toBe('总数 2 / 已启用 1 / 可用 1');
    expect(row('weather').textContent).toBe('🌤️weather内置weather skill');
    expect(row('notes').textContent).toBe('⚙️notes不可用notes skill');
    expect(row('notes').querySelector('[role=switch]')!.getAttribute('aria-checked')).toBe('false');
    fireEvent.click(screen.getByRole('button', { name: '不可用' }));
    expect(document.querySelectorAll('[data-skill]')).toHaveLength(1);
    fireEvent.change(screen.getByPlaceholderText('搜索技能'), { target: { value: 'WEATHER' } });
    expect(screen.getByText('没有匹配的技能')).toBeTruthy();
  });

  it('a double click sends one toggle with the wanted state, then reloads', async () => {
    const reply = deferred<null>();
    const bridge = await open({ toggle_skill: () => reply.promise });
    const button = row('notes').querySelector('[role=switch]') as HTMLButtonElement;
    fireEvent.click(button);
    fireEvent.click(button);
    expect(toggles(bridge).map((c) => c.args)).toEqual([{ skillKey: 'notes', enabled: true }]);
    expect(button.disabled).toBe(true);
    bridge.answer('get_skills_list', returns(report([entry('weather'), entry('notes')])));
    await act(async () => reply.resolve(null));
    expect(bridge.commands().filter((c) => c === 'get_skills_list')).toHaveLength(2);
    expect(row('notes').querySelector('[role=switch]')!.getAttribute('aria-checked')).toBe('true');
    fireEvent.click(row('weather').querySelector('[role=switch]')!);
    expect(toggles(bridge).at(-1)!.args).toEqual({ skillKey: 'weather', enabled: false });
  });

  it('a failed toggle is only logged: no reload, the row keeps its state and can be tried again', async () => {
    const bridge = await open({ toggle_skill: rejects('skills.update failed') });
    const button = row('weather').querySelector('[role=switch]') as HTMLButtonElement;
    await act(async () => fireEvent.click(button));
    expect(bridge.commands().filter((c) => c === 'get_skills_list')).toHaveLength(1);
    expect(button.getAttribute('aria-checked')).toBe('true');
    expect(button.disabled).toBe(false);
    expect(console.error).toHaveBeenCalledWith('Failed to toggle skill:', 'skills.update failed');
  });

  it('a failed refresh shows its text above the skills it keeps', async () => {
    const bridge = await open();
    bridge.answer('get_skills_list', rejects('OpenClaw not connected'));
    await act(async () => fireEvent.click(screen.getByRole('button', { name: '刷新' })));
    expect(screen.getByRole('alert').textContent).toBe('OpenClaw not connected');
    expect(document.querySelectorAll('[data-skill]')).toHaveLength(2);
  });
});

describe('import dialog', () => {
  it('imports a chosen folder into the workspace, shows where it went and starts fresh next time', async () => {
    const bridge = await open({ pick_skill_directory: returns('/tmp/my-skill'), import_skill: returns(IMPORTED) });
    fireEvent.click(screen.getByRole('button', { name: '导入技能' }));
    expect(screen.getByText('/home/u/.brontal/skills')).toBeTruthy();
    expect(screen.getByText('/home/u/.brontal/workspace/skills')).toBeTruthy();
    await act(async () => fireEvent.click(screen.getByRole('button', { name: '选择文件夹' })));
    expect(pathField().value).toBe('/tmp/my-skill');
    fireEvent.click(screen.getByText('当前工作区'));
    fireEvent.click(screen.getByRole('checkbox'));
    await act(async () => fireEvent.click(screen.getByRole('button', { name: '开始导入' })));
    expect(bridge.calls.find((c) => c.cmd === 'import_skill')!.args).toEqual({ sourcePath: '/tmp/my-skill', scope: 'workspace', overwrite: true });
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(screen.getByRole('status').textContent).toBe('已导入 my-skill 到当前工作区：/home/u/.brontal/workspace/skills/my-skill');
    expect(bridge.commands().filter((c) => c === 'get_skills_list')).toHaveLength(2);

    fireEvent.click(screen.getByRole('button', { name: '导入技能' }));
    expect(screen.queryByRole('status')).toBeNull();
    expect(pathField().value).toBe('');
    expect(document.querySelector('[data-scope="shared"]')!.getAttribute('aria-pressed')).toBe('true');
    expect((screen.getByRole('checkbox') as HTMLInputElement).checked).toBe(false);
  });

  it('a blank path is refused without a call; a refused import keeps the dialog and its fields', async () => {
    const bridge = await open({ import_skill: rejects('目标目录已存在，请开启覆盖后重试: /home/u/.brontal/skills/my-skill') });
    fireEvent.click(screen.getByRole('button', { name: '导入技能' }));
    fireEvent.change(pathField(), { target: { value: '   ' } });
    fireEvent.click(screen.getByRole('button', { name: '开始导入' }));
    expect(screen.getByRole('alert').textContent).toBe('请输入技能目录路径');
    expect(bridge.commands()).not.toContain('import_skill');

    fireEvent.change(pathField(), { target: { value: ' /tmp/my-skill ' } });
    await act(async () => fireEvent.click(screen.getByRole('button', { name: '开始导入' })));
    expect(bridge.calls.find((c) => c.cmd === 'import_skill')!.args).toEqual({ sourcePath: '/tmp/my-skill', scope: 'shared', overwrite: false });
    expect(screen.getByRole('alert').textContent).toBe('目标目录已存在，请开启覆盖后重试: /home/u/.brontal/skills/my-skill');
    expect(screen.getByRole('dialog')).toBeTruthy();
    expect(pathField().value).toBe(' /tmp/my-skill ');
  });

  it('cancelling the chooser keeps the path; a chooser failure shows its text', async () => {
    const bridge = await open({ pick_skill_directory: returns(null) });
    fireEvent.click(screen.getByRole('button', { name: '导入技能' }));
    fireEvent.change(pathField(), { target: { value: '/tmp/typed' } });
    await act(async () => fireEvent.click(screen.getByRole('button', { name: '选择文件夹' })));
    expect(pathField().value).toBe('/tmp/typed');
    expect(screen.queryByRole('alert')).toBeNull();
    bridge.answer('pick_skill_directory', rejects('选择文件夹失败: no display'));
    await act(async () => fireEvent.click(screen.getByRole('button', { name: '选择文件夹' })));
    expect(screen.getByRole('alert').textContent).toBe('选择文件夹失败: no display');
  });

  it('cannot be closed while importing; closed afterwards it keeps its fields and drops its error', async () => {
    const reply = deferred();
    await open({ import_skill: () => reply.promise });
    fireEvent.click(screen.getByRole('button', { name: '导入技能' }));
    fireEvent.change(pathField(), { target: { value: '/tmp/slow' } });
    fireEvent.click(screen.getByRole('button', { name: '开始导入' }));
    expect(screen.getByRole('button', { name: '导入中...' })).toBeTruthy();
    fireEvent.click(screen.getByTestId('skill-import-overlay'));
    fireEvent.click(screen.getByRole('button', { name: '取消' }));
    expect(screen.getByRole('dialog')).toBeTruthy();
    await act(async () => reply.reject('导入路径不是目录: /tmp/slow'));
    fireEvent.click(screen.getByTestId('skill-import-overlay'));
    expect(screen.queryByRole('dialog')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: '导入技能' }));
    expect(pathField().value).toBe('/tmp/slow');
    expect(screen.queryByRole('alert')).toBeNull();
  });
});
