// The application root: start-up screen, login page or main layout, and the work of a
// signed-in session.
import { useCallback, useEffect, useRef, useState } from 'react';
import { onLogoutRequested } from './api/logoutBus';
import { appConfig } from './config/appConfig';
import { ChatPage, ExecApprovalListener } from './features/chat';
import {
  LoginPage,
  MODEL_CONFIG_MISSING_MESSAGE,
  registerDevice,
  syncModelConfig,
  useAuthStore,
  useSignInFlow,
} from './features/session';
import { Sidebar } from './features/sidebar';
import { StartupScreen, upsertStep, type StartupPhase } from './features/startup';
import { UpdatePrompt, type UpdaterApi } from './features/updates';
import { createCloseHandler } from './lib/closeHandling';
import { errorText } from './lib/errorText';
import { disposeListener, disposeListenerPromise } from './lib/listeners';
import { log } from './lib/log';
import {
  NodesPage,
  RemoteControlPage,
  SecurityCenterPage,
  SettingsPage,
  SkillsPage,
  TopUpDialog,
} from './pages/placeholders';
import { appWindow, invoke, isInShell, listen, type BootstrapProgress, type Unlisten } from './shell';

export type Tab = 'chat' | 'control' | 'nodes' | 'skills' | 'settings' | 'security';

const PAGES: Record<Tab, () => React.JSX.Element> = {
  chat: ChatPage,
  control: RemoteControlPage,
  nodes: NodesPage,
  skills: SkillsPage,
  settings: SettingsPage,
  security: SecurityCenterPage,
};

export const DEVICE_REGISTER_ATTEMPTS = 3;
export const DEVICE_REGISTER_RETRY_MS = 2000;
export const PROGRESS_GRACE_MS = 2000;

const isProgress = (p: unknown): p is BootstrapProgress =>
  p !== null && typeof p === 'object' && typeof (p as BootstrapProgress).step === 'string';

const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

// Resolves once no backend-link start is running, whoever started it.
function clientIdle(): Promise<void> {
  if (!useAuthStore.getState().isInitializingClient) return Promise.resolve();
  return new Promise((resolve) => {
    const stop = useAuthStore.subscribe((s) => {
      if (!s.isInitializingClient) {
        stop();
        resolve();
      }
    });
  });
}

export function App({ updater }: { updater: UpdaterApi }) {
  const [phase, setPhase] = useState<StartupPhase>('running');
  const [steps, setSteps] = useState<BootstrapProgress[]>([]);
  const [startupError, setStartupError] = useState('');
  const [activeTab, setActiveTab] = useState<string>('chat');
  const [topUpOpen, setTopUpOpen] = useState(false);
  const [closing, setClosing] = useState(false);
  const [forceKillBusy, setForceKillBusy] = useState(false);
  const [deviceError, setDeviceError] = useState('');
  const bootstrapStarted = useRef(false);
  const bootstrapRun = useRef(0);
  const clientStartRequested = useRef(false);
  const registering = useRef(false);

  const isAuthenticated = useAuthStore((s) => s.isAuthenticated);
  const user = useAuthStore((s) => s.user);
  const currentDevice = useAuthStore((s) => s.currentDevice);
  const signInRunning = useSignInFlow((s) => s.running);
  const ready = phase === 'ready';

  const runBootstrap = useCallback(async () => {
    const run = ++bootstrapRun.current;
    setPhase('running');
    setStartupError('');
    setSteps([]);
    let unlisten: Unlisten | undefined;
    let sawLastEvent = () => {};
    const lastEvent = new Promise<void>((resolve) => (sawLastEvent = resolve));
    try {
      unlisten = await listen('bootstrap-progress', (e) => {
        // A retry's rows are its own.
        if (!isProgress(e.payload) || bootstrapRun.current !== run) return;
        const next = e.payload;
        setSteps((prev) => upsertStep(prev, next));
        if (next.status === 'failed' || next.step === 'ready') sawLastEvent();
      });
      await invoke('bootstrap_openclaw');
      setPhase('ready');
    } catch (error) {
      setStartupError(errorText(error));
      setPhase('failed');
    } finally {
      // The shell may deliver the last progress events just after the command's answer: keep
      // listening until the run's last event has come, or briefly.
      const stop = unlisten;
      void Promise.race([lastEvent, sleep(PROGRESS_GRACE_MS)]).then(() => disposeListener(stop, 'bootstrap progress'));
    }
  }, []);

  const forceKill = async () => {
    setForceKillBusy(true);
    try {
      await invoke('force_kill_openclaw_port_occupants');
      await runBootstrap();
    } catch (error) {
      setStartupError(errorText(error));
      setPhase('failed');
    } finally {
      setForceKillBusy(false);
    }
  };

  useEffect(() => {
    if (bootstrapStarted.current) return;
    bootstrapStarted.current = true;
    void runBootstrap();
  }, [runBootstrap]);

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

  // The backend link, once per signed-in period.
  useEffect(() => {
    if (!isAuthenticated) {
      clientStartRequested.current = false;
      return;
    }
    if (!ready || !user || !currentDevice || clientStartRequested.current) return;
    clientStartRequested.current = true;
    void (async () => {
      try {
        await useAuthStore.getState().initClient(appConfig.wsBaseUrl);
      } catch (error) {
        log.error('[App] Failed to init client:', error);
      }
      // The status is read only after the start has ended, so the badge does not flip back.
      await clientIdle();
      await useAuthStore.getState().checkConnectionStatus();
    })();
  }, [ready, isAuthenticated, user, currentDevice]);

  // Signed in without a registered device: register it, so the link can start.
  useEffect(() => {
    if (!isAuthenticated) {
      setDeviceError('');
      return;
    }
    if (!ready || !user || currentDevice || signInRunning || registering.current) return;
    registering.current = true;
    void (async () => {
      let failure = '';
      for (let attempt = 1; attempt <= DEVICE_REGISTER_ATTEMPTS; attempt++) {
        if (!useAuthStore.getState().isAuthenticated) break;
        try {
          await registerDevice();
          failure = '';
          break;
        } catch (error) {
          failure = errorText(error) || '设备注册失败';
          log.warn(`[App] Device registration failed (attempt ${attempt}):`, error);
          if (attempt < DEVICE_REGISTER_ATTEMPTS) await sleep(DEVICE_REGISTER_RETRY_MS);
        }
      }
      registering.current = false;
      if (failure && useAuthStore.getState().isAuthenticated) setDeviceError(failure);
    })();
  }, [ready, isAuthenticated, user, currentDevice, signInRunning]);

  // The model sync at each sign-in once the gateway is ready.
  const signedInAndReady = ready && isAuthenticated;
  useEffect(() => {
    if (!signedInAndReady) return;
    syncModelConfig({ logPrefix: 'App' }).catch((error: unknown) => {
      log.error('[App] Failed to sync model config on startup:', error);
      if (errorText(error).includes(MODEL_CONFIG_MISSING_MESSAGE)) {
        window.alert('本地模型配置缺失，请退出登录后重新登录。');
        useAuthStore.getState().logout();
      }
    });
  }, [signedInAndReady]);

  let screen;
  if (!ready) {
    screen = (
      <StartupScreen
        phase={phase}
        steps={steps}
        errorText={startupError}
        forceKillBusy={forceKillBusy}
        onRestart={() => void runBootstrap()}
        onForceKill={() => void forceKill()}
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
          {deviceError && (
            <div role="alert" className="m-4 mb-0 rounded-xl border border-red-200 bg-red-50 px-4 py-3 text-sm text-red-600" data-testid="device-error">
              设备注册失败，远程连接未启动：{deviceError}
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
