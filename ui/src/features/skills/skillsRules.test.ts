import { describe, expect, it } from 'vitest';
import type { SkillEntry } from '../../shell';
import { IMPORT_SCOPES, importedMessage, skillCounts, visibleSkills, type SkillFilter } from './skillsRules';

const skill = (name: string, description: string, eligible: boolean, disabled = false): SkillEntry => ({
  name,
  description,
  eligible,
  disabled,
  skillKey: name.toLowerCase(),
  source: 'openclaw-bundled',
  bundled: true,
  emoji: null,
  homepage: null,
});

const SKILLS = [
  skill('GitHub', 'Issues and pull requests', true),
  skill('weather', 'Forecasts from wttr.in', false, true),
  skill('Notes', 'Apple Notes via memo', false),
  skill('summarize', 'Summarise a GITHUB thread', true, true),
];

describe('skill list', () => {
  it.each<[string, SkillFilter, string[]]>([
    ['', 'all', ['GitHub', 'weather', 'Notes', 'summarize']],
    ['GITHUB', 'all', ['GitHub', 'summarize']],
    ['github', 'ineligible', []],
    ['', 'eligible', ['GitHub', 'summarize']],
    ['', 'ineligible', ['weather', 'Notes']],
    ['WTTR', 'ineligible', ['weather']],
    ['nothing like it', 'all', []],
  ])('search %j with filter %s', (search, filter, names) => {
    expect(visibleSkills(SKILLS, search, filter).map((s) => s.name)).toEqual(names);
  });

  it('counts all, enabled and eligible skills', () => {
    expect(skillCounts(SKILLS)).toEqual({ total: 4, enabled: 2, eligible: 2 });
  });
});

describe('import texts', () => {
  it.each([
    ['shared', '已导入 my-skill 到共享目录：/s/my-skill'],
    ['workspace', '已导入 my-skill 到当前工作区：/s/my-skill'],
  ])('success in %s', (scope, text) => {
    const result = { scope, sourcePath: '/src/my-skill', destinationRoot: '/s', targetPath: '/s/my-skill', skillDirName: 'my-skill', overwritten: false };
    expect(importedMessage(result)).toBe(text);
  });

  it.each([
    ['', '', ['共享目录路径加载中...', '工作区路径加载中...']],
    ['/ws', '/home/u/.brontal/skills', ['/home/u/.brontal/skills', '/ws/skills']],
  ])('targets with workspace %j and shared %j', (workspaceDir, managedSkillsDir, targets) => {
    expect(IMPORT_SCOPES.map((s) => s.target({ workspaceDir, managedSkillsDir }))).toEqual(targets);
  });
});
