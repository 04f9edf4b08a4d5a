import { useEffect } from 'react';
import { NavIcon } from '../../components/icons';
import { appConfig } from '../../config/appConfig';
import { formatQuota, formatSessionTime, maskPhone } from '../../lib/display';
import { log } from '../../lib/log';
import { dragOnPress } from '../../lib/windowDrag';
import { appWindow, invoke } from '../../shell';
import { resolveSessionTitle, sessionPreviewText, useChatSessionStore } from '../chat';
import { useAuthStore } from '../session';
import { navigationItems } from './navigation';

export const SESSION_POLL_MS = 12_000;

export interface SidebarProps {
  activeTab: string;
  onTabChange(tab: string): void;
  onOpenTopUp?: () => void;
}

const BADGE = {
  connected: { dot: 'bg-emerald-500', text: '在线' },
  connecting: { dot: 'bg-amber-400', text: '连接中' },
  disconnected: { dot: 'bg-red-500', text: '离线' },
} as const;

// The system draws these buttons on macOS only.
const drawsOwnWindowButtons = () => !navigator.platform.toLowerCase().includes('mac');

function WindowButtons() {
  const run = (action: () => Promise<void>, what: string) => () =>
    void action().catch((error: unknown) => log.warn(`${what} not allowed:`, error));
  const buttons: Array<[string, string, () => void]> = [
    ['#FF5F57', '关闭', run(appWindow.close, 'close')],
    ['#FEBC2E', '最小化', run(appWindow.minimize, 'minimize')],
    ['#28C840', '最大化', run(appWindow.toggleMaximize, 'toggleMaximize')],
  ];
  return (
    <div className="flex items-center gap-2" data-no-window-drag onMouseDown={(e) => e.stopPropagation()}>
      {buttons.map(([color, title, onClick]) => (
        <button
          key={title}
          type="button"
          title={title}
          aria-label={title}
          className="h-3 w-3 rounded-full"
          style={{ backgroundColor: color }}
          onClick={(e) => {
            e.stopPropagation();
            onClick();
          }}
        />
      ))}
    </div>
  );
}

export function Sidebar({ activeTab, onTabChange, onOpenTopUp }: SidebarProps) {
  const user = useAuthStore((s) => s.user);
  const connectionStatus = useAuthStore((s) => s.connectionStatus);
  const sessions = useChatSessionStore((s) => s.sessions);
  const titles = useChatSessionStore((s) => s.sessionTitles);
  const currentKey = useChatSessionStore((s) => s.currentSessionKey);
  const freshKey = useChatSessionStore((s) => s.freshSessionKey);
  const loading = useChatSessionStore((s) => s.isLoadingSessions);

  useEffect(() => {
    void useAuthStore.getState().fetchUserQuota();
    const fetchSessions = () => void useChatSessionStore.getState().fetchSessions();
    fetchSessions();
    const timer = setInterval(fetchSessions, SESSION_POLL_MS);
    return () => clearInterval(timer);
  }, []);

  const badge = BADGE[connectionStatus] ?? BADGE.disconnected;
  const brand = 'Brontal';
  const phone = typeof user?.phone === 'string' && user.phone !== '' ? user.phone : '';
  const nickname = typeof user?.nickname === 'string' && user.nickname !== '' ? user.nickname : '';

  const openGateway = () => {
    // The opened address carries the gateway token: only the failure is logged.
    invoke('open_official_website', { baseUrl: appConfig.officialWebsiteUrl }).catch((error: unknown) =>
      log.warn('open official website failed:', error),
    );
  };

  return (
    // A low window drops the navigation hints and tightens the cards, so one session row and the
    // user card still fit; lower still, the column scrolls as a whole.
    <aside
      className="app-scrollbar flex h-full w-[260px] shrink-0 flex-col overflow-y-auto border-r border-[var(--app-border)] bg-[var(--app-surface-soft)]"
      data-testid="sidebar"
    >
      <div className="flex items-center gap-3 px-4 pt-3">
        {drawsOwnWindowButtons() && <WindowButtons />}
        <div className="h-7 flex-1" onMouseDown={dragOnPress} />
        <span className="app-tag flex items-center gap-1.5" data-testid="status-badge">
          <span className={`h-2 w-2 rounded-full ${badge.dot}`} aria-hidden />
          {badge.text}
        </span>
      </div>

      <div className="flex items-center gap-3 px-4 pb-3 pt-3">
        <div className="flex h-9 w-9 items-center justify-center rounded-xl bg-[var(--app-primary)] font-semibold text-white">{brand[0]}</div>
        <div className="min-w-0">
          <div className="font-semibold leading-tight">{brand}</div>
          <div className="text-xs text-[var(--app-text-muted)]">桌面控制台</div>
        </div>
        <div className="h-9 flex-1" onMouseDown={dragOnPress} />
        <button
          type="button"
          className="app-btn-secondary px-3 py-1 text-sm"
          title={`打开 ${appConfig.productName} 网关`}
          aria-label={`打开 ${appConfig.productName} 网关`}
          onMouseDown={(e) => e.stopPropagation()}
          onClick={openGateway}
        >
          网关
        </button>
      </div>

      <nav className="space-y-1 px-3" data-testid="navigation">
        {navigationItems.map((item) => {
          const active = item.id === activeTab;
          return (
            <button
              key={item.id}
              type="button"
              data-nav={item.id}
              aria-current={active ? 'page' : undefined}
              className={`flex w-full items-center gap-3 rounded-xl px-3 py-2 text-left low:py-1.5 ${
                active ? 'bg-[var(--app-primary)] text-white shadow' : 'text-[var(--app-text)] hover:bg-white'
              }`}
              onClick={() => onTabChange(item.id)}
            >
              <NavIcon icon={item.icon} />
              <span className="min-w-0">
                <span className="block text-sm font-medium">{item.label}</span>
                <span className={`block text-xs low:hidden ${active ? 'text-white/80' : 'text-[var(--app-text-muted)]'}`}>{item.hint}</span>
              </span>
            </button>
          );
        })}
      </nav>

      <div className="mt-4 px-4 text-xs font-semibold text-[var(--app-text-muted)]">会话</div>
      <div className="app-scrollbar mt-2 min-h-[3.25rem] flex-1 space-y-1 overflow-y-auto px-3" data-testid="session-list">
        {sessions.length === 0 && (
          <p className="px-2 py-3 text-xs text-[var(--app-text-muted)]">
            {loading ? '正在加载会话列表...' : '暂无会话，输入第一条消息后会出现在这里'}
          </p>
        )}
        {sessions.map((session) => {
          const active = activeTab === 'chat' && session.key === currentKey;
          const fresh = active && session.key === freshKey;
          return (
            <button
              key={session.key}
              type="button"
              data-session={session.key}
              aria-current={active ? 'true' : undefined}
              className={`flex w-full items-start gap-2 rounded-xl px-2 py-2 text-left ${active ? 'bg-white shadow-sm' : 'hover:bg-white/70'}`}
              onClick={() => {
                useChatSessionStore.getState().setCurrentSessionKey(session.key);
                onTabChange('chat');
              }}
            >
              <span className="mt-0.5 flex h-5 w-5 shrink-0 items-center justify-center rounded-md bg-blue-100 text-[10px] text-blue-700">话</span>
              <span className="min-w-0 flex-1">
                <span className="flex items-center gap-2">
                  <span className="truncate text-sm font-medium">{fresh ? '新对话' : resolveSessionTitle(session, titles)}</span>
                  <span className="ml-auto shrink-0 text-[10px] text-[var(--app-text-muted)]">{formatSessionTime(session.updatedAt)}</span>
                </span>
                <span className="block truncate text-xs text-[var(--app-text-muted)]">
                  {fresh ? '继续当前对话' : sessionPreviewText(session)}
                </span>
              </span>
            </button>
          );
        })}
      </div>

      <div className="space-y-2 p-3 low:space-y-1.5 low:py-2">
        <div className="app-card flex items-center justify-between px-4 py-3 low:py-2">
          <div>
            <div className="text-xs text-[var(--app-text-muted)]">当前余额</div>
            <div className="text-lg font-semibold" data-testid="balance">{formatQuota(user?.quota)}</div>
          </div>
          <button
            type="button"
            className="app-btn-primary px-3 py-1.5 text-sm"
            onClick={() => (onOpenTopUp ? onOpenTopUp() : onTabChange('payment'))}
          >
            立即充值
          </button>
        </div>
        <button
          type="button"
          className="app-card app-card-hover flex w-full items-center gap-3 px-4 py-3 text-left low:py-2"
          data-testid="user-card"
          onClick={() => onTabChange('settings')}
        >
          <span className="flex h-8 w-8 shrink-0 items-center justify-center rounded-full bg-slate-200 text-sm">{(nickname || phone || '?').slice(0, 1)}</span>
          <span className="min-w-0">
            <span className="block truncate text-sm font-medium">{nickname || phone || '未登录用户'}</span>
            <span className="block truncate text-xs text-[var(--app-text-muted)]">
              {phone ? maskPhone(phone) : `欢迎使用 ${appConfig.productName}`}
            </span>
          </span>
        </button>
      </div>
    </aside>
  );
}
