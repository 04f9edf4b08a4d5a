import { describe, expect, it } from 'vitest';
import { buildNavigationItems, navigationItems } from './navigation';

describe('navigation items', () => {
  it('shows four tabs in this build', () => {
    expect(navigationItems.map((i) => `${i.id} ${i.label} ${i.hint}`)).toEqual([
      'chat 对话 实时聊天',
      'control 控制 远程控制',
      'skills 技能配置 技能开关',
      'security 安全中心 权限与安全',
    ]);
  });

  it.each([
    [[], 5],
    [[' nodes'], 5],
    [['nodes', 'security'], 3],
  ])('disabled %j leaves %d', (disabled, n) => {
    expect(buildNavigationItems(disabled)).toHaveLength(n);
  });
});
