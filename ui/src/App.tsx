import { useEffect } from 'react';
import { create } from 'zustand';
import { appConfig } from './config/appConfig';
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
      set({ error: describe(e) });
    }
  },
}));

export function App() {
  const { status, error, load } = useStartup();
  useEffect(() => {
    document.title = appConfig.productName;
    if (isInShell()) appWindow.setTitle(appConfig.productName).catch((e) => console.warn('[App] Failed to sync window title:', e));
    void load();
  }, [load]);
  return (
    <main className="start">
      <h1 onMouseDown={(e) => e.button === 0 && isInShell() && appWindow.startDragging().catch(() => {})}>
        {appConfig.productName}
      </h1>
      <p>
        OpenClaw: <span id="startup-status">{status}</span>
      </p>
      {error && <p className="error">{error}</p>}
    </main>
  );
}
