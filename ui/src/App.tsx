import { useEffect } from 'react';
import { create } from 'zustand';
import { appConfig } from './config/appConfig';
import { errorText } from './lib/errorText';
import { log } from './lib/log';
import { appWindow, invoke, isInShell } from './shell';

interface StartupState {
  status: string;
  error: string | null;
  load: () => Promise<void>;
}

const describe = (value: unknown): string => (typeof value === 'string' ? value : JSON.stringify(value));

export const useStartup = create<StartupState>((set) => ({
  status: '…',
  error: null,
  load: async () => {
    try {
      const s = await invoke('get_openclaw_startup_status');
      set({ status: describe(s), error: null });
    } catch (e) {
      set({ error: errorText(e) });
    }
  },
}));

// The start page until the application root replaces it.
export function App() {
  const { status, error, load } = useStartup();
  useEffect(() => {
    document.title = appConfig.productName;
    if (isInShell()) appWindow.setTitle(appConfig.productName).catch((e) => log.warn('[App] Failed to sync window title:', e));
    void load();
  }, [load]);
  return (
    <main className="start">
      <h1 onMouseDown={(e) => e.button === 0 && isInShell() && appWindow.startDragging().catch(() => {})}>
        {appConfig.productName}
      </h1>
      <p id="startup-line">
        网关状态：<span id="startup-status">{status}</span>
      </p>
      {error && <p className="error">{error}</p>}
    </main>
  );
}
