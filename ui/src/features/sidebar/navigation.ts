import type { NavigationIcon } from '../../components/icons';
import { appConfig } from '../../config/appConfig';

export type NavigationId = 'chat' | 'control' | 'nodes' | 'skills' | 'security';

export interface NavigationItem {
  id: NavigationId;
  label: string;
  hint: string;
  icon: NavigationIcon;
}

const ALL_ITEMS: readonly NavigationItem[] = [
  { id: 'chat', label: '对话', hint: '实时聊天', icon: 'speech-bubble' },
  { id: 'control', label: '控制', hint: '远程控制', icon: 'sliders' },
  { id: 'nodes', label: '节点', hint: 'Worker 与节点', icon: 'stacked-layers' },
  { id: 'skills', label: '技能配置', hint: '技能开关', icon: 'gear' },
  { id: 'security', label: '安全中心', hint: '权限与安全', icon: 'shield-check' },
];

export const buildNavigationItems = (disabledMenus: readonly string[]): NavigationItem[] =>
  ALL_ITEMS.filter((item) => !disabledMenus.includes(item.id));

export const navigationItems: readonly NavigationItem[] = buildNavigationItems(appConfig.disabledMenus);
