// What the skills page lists and the texts it builds from the skills commands' answers.
import type { SkillEntry, SkillImportResult, SkillImportScope } from '../../shell';

export type SkillFilter = 'all' | 'eligible' | 'ineligible';

export const FILTERS: readonly { id: SkillFilter; label: string }[] = [
  { id: 'all', label: '全部' },
  { id: 'eligible', label: '可用' },
  { id: 'ineligible', label: '不可用' },
];

export interface ImportScope {
  value: SkillImportScope;
  label: string;
  description(productName: string): string;
  target(dirs: { workspaceDir: string; managedSkillsDir: string }): string;
}

export const IMPORT_SCOPES: readonly ImportScope[] = [
  {
    value: 'shared',
    label: '共享目录',
    description: (productName) => `导入后当前设备上的所有 ${productName}/OpenClaw agent 都能看到。`,
    target: ({ managedSkillsDir }) => managedSkillsDir || '共享目录路径加载中...',
  },
  {
    value: 'workspace',
    label: '当前工作区',
    description: () => '只导入到当前 workspace，对当前工作区生效。',
    target: ({ workspaceDir }) => (workspaceDir ? `${workspaceDir}/skills` : '工作区路径加载中...'),
  },
];

// Name or description containing the search text in any letter case, and passing the filter;
// in the report's order.
export function visibleSkills(skills: readonly SkillEntry[], search: string, filter: SkillFilter): SkillEntry[] {
  const needle = search.toLowerCase();
  return skills.filter((skill) => {
    const matches =
      (skill.name ?? '').toLowerCase().includes(needle) || (skill.description ?? '').toLowerCase().includes(needle);
    if (!matches) return false;
    if (filter === 'eligible') return skill.eligible;
    if (filter === 'ineligible') return !skill.eligible;
    return true;
  });
}

export function skillCounts(skills: readonly SkillEntry[]): { total: number; enabled: number; eligible: number } {
  return {
    total: skills.length,
    enabled: skills.filter((s) => !s.disabled).length,
    eligible: skills.filter((s) => s.eligible).length,
  };
}

export const importedMessage = (result: SkillImportResult): string =>
  `已导入 ${result.skillDirName} 到${result.scope === 'shared' ? '共享目录' : '当前工作区'}：${result.targetPath}`;

export const BLANK_PATH_ERROR = '请输入技能目录路径';
