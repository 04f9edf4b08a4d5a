// The application root: which screen fills the window, the main layout, and the listeners of
// the root's life. The signed-in session's work belongs to the session store.
import { useEffect, useState } from 'react';
import { onLogoutRequested } from './api/logoutBus';
import { appConfig } from './config/appConfig';
import { RemoteControlPage } from './features/channels';
import { ChatPage, ExecApprovalListener } from './features/chat';
import { NodesPage } from './features/nodes';
import { SecurityCenterPage } from './features/security';
import { LoginPage, useAuthStore, useSessionStore } from './features/session';
import { SettingsPage } from './features/settings';
import { Sidebar } from './features/sidebar';
import { SkillsPage } from './features/skills';
import { StartupScreen, useBootstrap } from './features/startup';
import { TopUpDialog } from './features/topup';
import { UpdatePrompt, type UpdaterApi } from './features/updates';
import { createCloseHandler } from './lib/closeHandling';
import { disposeListener, disposeListenerPromise } from './lib/listeners';
import { log } from './lib/log';
import { appWindow, isInShell } from './shell';

export type Tab = 'chat' | 'control' | 'nodes' | 'skills' | 'settings' | 'security';

const PAGES: Record<Tab, () => React.JSX.Element> = {
  chat: ChatPage,
  control: RemoteControlPage,
  nodes: NodesPage,
  skills: SkillsPage,
  settings: SettingsPage,
  security: SecurityCenterPage,
};

export function App({ updater }: { updater: UpdaterApi }) {
  const bootstrap = useBootstrap();
  const [activeTab, setActiveTab] = useState<string>('chat');
  const [topUpOpen, setTopUpOpen] = useState(false);
  const [closing, setClosing] = useState(false);
  const isAuthenticated = useAuthStore((s) => s.isAuthenticated);
  const registrationFailure = useSessionStore((s) => s.registrationFailure);
  const ready = bootstrap.phase === 'ready';

  // Titles.
  useEffect(() => {
    document.title = appConfig.productName;
    if (isInShell()) {
      appWindow.setTitle(appConfig.productName).catch((error: unknown) => log.warn('[App] Failed to sync window title:', error));
    }
  }, []);

  // The window's close request.
  useEffect(() => {
    const handler = createCloseHandler(() => appWindow.close(), setClosing);
    const registration = appWindow.onCloseRequested(handler);
    registration.catch((error: unknown) => log.error('Failed to register close handler:', error));
    return () => void registration.then((stop) => disposeListener(stop, 'close handler'), () => undefined);
  }, []);

  // Logout requests, for the root's whole life.
  useEffect(
    () =>
      onLogoutRequested((request) => {
        if (!useAuthStore.getState().isAuthenticated) return;
        log.warn('[Auth] Received logout request:', request);
        setTopUpOpen(false);
        setActiveTab('chat');
        useAuthStore.getState().logout();
      }),
    [],
  );

  // Device status while ready.
  useEffect(() => {
    if (!ready) return;
    const subscription = useAuthStore.getState().startDeviceStatusListener();
    return () => void disposeListenerPromise(subscription, 'device status listener');
  }, [ready]);

  // A stored sign-in's steps, once the gateway is ready.
  useEffect(() => {
    if (ready && isAuthenticated) void useSessionStore.getState().resume();
  }, [ready, isAuthenticated]);

  let screen;
  if (!ready) {
    screen = (
      <StartupScreen
        phase={bootstrap.phase}
        steps={bootstrap.steps}
        errorText={bootstrap.error}
        forceKillBusy={bootstrap.forceKillBusy}
        onRestart={bootstrap.restart}
        onForceKill={bootstrap.forceKill}
      />
    );
  } else if (!isAuthenticated) {
    screen = <LoginPage />;
  } else {
    const Page = PAGES[activeTab as Tab] ?? ChatPage;
    screen = (
      <div className="flex h-full" data-testid="main-layout">
        <Sidebar activeTab={activeTab} onTabChange={setActiveTab} onOpenTopUp={() => setTopUpOpen(true)} />
        <main className="flex min-w-0 flex-1 flex-col">
          {registrationFailure && (
            <div role="alert" className="m-4 mb-0 rounded-xl border border-red-200 bg-red-50 px-4 py-3 text-sm text-red-600" data-testid="device-error">
              设备注册失败，远程连接未启动：{registrationFailure}
            </div>
          )}
          <Page />
        </main>
        {topUpOpen && (
          <div
            className="fixed inset-0 z-30 flex items-center justify-center bg-slate-900/40"
            data-testid="topup-layer"
            onClick={(e) => {
              if (e.target === e.currentTarget) setTopUpOpen(false);
            }}
          >
            <TopUpDialog onClose={() => setTopUpOpen(false)} />
          </div>
        )}
        <UpdatePrompt updater={updater} />
        <ExecApprovalListener />
      </div>
    );
  }

  return (
    <>
      {screen}
      {closing && (
        <div className="fixed inset-0 z-[100] flex items-center justify-center bg-slate-900/45 backdrop-blur-sm" data-testid="closing-overlay">
          <div className="app-card flex items-center gap-3 px-6 py-4">
            <span className="h-5 w-5 animate-spin rounded-full border-2 border-blue-200 border-t-blue-600" aria-hidden />
            <span className="text-sm">正在关闭，请稍候...</span>
          </div>
        </div>
      )}
    </>
  );
}
