// The main layout's left column: window buttons, link status, navigation, sessions, balance, user.
export { buildNavigationItems, navigationItems, type NavigationId, type NavigationItem } from './navigation';
export { SESSION_POLL_MS, Sidebar, type SidebarProps } from './Sidebar';
