import { useCallback, useEffect, useRef, useState } from 'react';
import { downloadProgress, type DownloadEvent } from './downloadProgress';
import { classifyUpdateError, describeUpdateInstallError } from './updateErrors';

export interface UpdateHandle {
  version: string;
  body?: string;
  downloadAndInstall(onEvent?: (e: DownloadEvent) => void): Promise<void>;
}

export interface UpdaterApi {
  check(): Promise<UpdateHandle | null>;
  relaunch(): Promise<void>;
}

export type UpdateStatus = 'idle' | 'checking' | 'available' | 'up-to-date' | 'unavailable' | 'downloading' | 'ready' | 'error';

export const FIRST_CHECK_DELAY_MS = 3000;

export function UpdatePrompt({ updater }: { updater: UpdaterApi }) {
  const [status, setStatusState] = useState<UpdateStatus>('idle');
  const [version, setVersion] = useState('');
  const [notes, setNotes] = useState('');
  const [percent, setPercent] = useState(0);
  const [message, setMessage] = useState('');
  const [open, setOpen] = useState(false);
  const handle = useRef<UpdateHandle | null>(null);
  const statusRef = useRef<UpdateStatus>('idle');
  const setStatus = (next: UpdateStatus) => {
    statusRef.current = next;
    setStatusState(next);
  };

  const check = useCallback(async () => {
    if (statusRef.current === 'checking' || statusRef.current === 'downloading') return;
    setStatus('checking');
    setMessage('');
    try {
      const update = await updater.check();
      handle.current = update;
      if (update) {
        setVersion(update.version);
        setNotes(update.body ?? '');
        setStatus('available');
        setOpen(true);
      } else {
        setStatus('up-to-date');
      }
    } catch (error) {
      handle.current = null;
      const { kind, message: text } = classifyUpdateError(error);
      setMessage(text);
      setStatus(kind === 'endpoint-unavailable' || kind === 'platform-unavailable' ? 'unavailable' : 'error');
    }
  }, [updater]);

  useEffect(() => {
    const timer = setTimeout(() => void check(), FIRST_CHECK_DELAY_MS);
    return () => clearTimeout(timer);
  }, [check]);

  const install = async () => {
    const update = handle.current;
    if (!update) return;
    setStatus('downloading');
    setPercent(0);
    const progress = downloadProgress(setPercent);
    try {
      await update.downloadAndInstall((e) => {
        progress(e);
        if (e.event === 'Finished') setPercent(100);
      });
      setStatus('ready');
      await updater.relaunch();
    } catch (error) {
      setMessage(describeUpdateInstallError(error));
      setStatus('error');
      setOpen(true);
    }
  };

  if (!open) return null;
  const close = () => setOpen(false);

  let view;
  if (status === 'available') {
    view = (
      <>
        <h2 className="text-lg font-semibold">发现新版本</h2>
        <p className="mt-1 text-sm text-[var(--app-text-muted)]">v{version}</p>
        {notes !== '' && <div className="app-scrollbar mt-4 max-h-48 overflow-y-auto whitespace-pre-wrap rounded-xl bg-slate-50 p-3 text-sm">{notes}</div>}
        <div className="mt-6 flex justify-end gap-2">
          <button type="button" className="app-btn-secondary" onClick={close}>稍后提醒</button>
          <button type="button" className="app-btn-primary" onClick={() => void install()}>立即更新</button>
        </div>
      </>
    );
  } else if (status === 'downloading') {
    view = (
      <>
        <h2 className="text-lg font-semibold">正在下载更新</h2>
        <div className="mt-4 h-2 overflow-hidden rounded-full bg-slate-100">
          <div className="h-full rounded-full bg-[var(--app-primary)]" style={{ width: `${percent}%` }} />
        </div>
        <p className="mt-2 text-right text-sm text-[var(--app-text-muted)]" data-testid="update-percent">{percent}%</p>
      </>
    );
  } else if (status === 'ready') {
    view = (
      <>
        <h2 className="text-lg font-semibold">更新已安装</h2>
        <p className="mt-2 text-sm">请手动重启应用以完成更新。</p>
        <div className="mt-6 flex justify-end">
          <button type="button" className="app-btn-primary" onClick={close}>知道了</button>
        </div>
      </>
    );
  } else if (status === 'error') {
    view = (
      <>
        <h2 className="text-lg font-semibold">更新失败</h2>
        <p className="mt-2 text-sm text-red-600">{message}</p>
        <div className="mt-6 flex justify-end gap-2">
          <button type="button" className="app-btn-secondary" onClick={close}>关闭</button>
          <button type="button" className="app-btn-primary" onClick={() => void check()}>重试</button>
        </div>
      </>
    );
  } else {
    // A retry's own check: its outcome in one line.
    const line = status === 'checking' ? '正在检查更新...' : status === 'up-to-date' ? '当前已是最新版本' : message;
    view = (
      <>
        <p className="text-sm">{line}</p>
        <div className="mt-6 flex justify-end">
          <button type="button" className="app-btn-secondary" onClick={close}>关闭</button>
        </div>
      </>
    );
  }

  return (
    <div
      className="fixed inset-0 z-40 flex items-center justify-center bg-slate-900/40"
      data-testid="update-layer"
      onClick={(e) => {
        if (e.target === e.currentTarget && status === 'available') close();
      }}
    >
      <div className="app-card animate-fadeIn w-[420px] p-6" role="dialog" data-update-view={status}>
        {view}
      </div>
    </div>
  );
}
