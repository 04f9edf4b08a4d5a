// The update card's state over the shell updater: a silent check on mount, a manual check, and
// the download and install of an offered update followed by the restart.
import { useCallback, useEffect, useRef, useState } from 'react';
import { log } from '../../lib/log';
import {
  classifyUpdateError,
  describeUpdateInstallError,
  downloadProgress,
  type UpdateHandle,
  type UpdaterApi,
} from '../updates';
import type { CardUpdateStatus } from './updateCard';

export function useUpdateCard(updater: UpdaterApi) {
  const [status, setStatusState] = useState<CardUpdateStatus>('idle');
  const [version, setVersion] = useState('');
  const [progress, setProgress] = useState(0);
  const [message, setMessage] = useState('');
  const pending = useRef<UpdateHandle | null>(null);
  const statusRef = useRef<CardUpdateStatus>('idle');
  const setStatus = (next: CardUpdateStatus) => {
    statusRef.current = next;
    setStatusState(next);
  };

  const check = useCallback(
    async (silent: boolean) => {
      if (statusRef.current === 'checking' || statusRef.current === 'downloading') return;
      if (!silent) {
        setStatus('checking');
        setMessage('');
        setVersion('');
        pending.current = null;
      }
      try {
        const update = await updater.check();
        pending.current = update;
        if (update) {
          setVersion(update.version);
          setStatus('available');
        } else {
          setMessage('');
          setVersion('');
          setStatus(silent ? 'idle' : 'up-to-date');
        }
      } catch (error) {
        if (silent) {
          log.warn('[Settings] 自动检查更新失败:', error);
          return;
        }
        const { kind, message: text } = classifyUpdateError(error);
        setMessage(text);
        setStatus(kind === 'endpoint-unavailable' || kind === 'platform-unavailable' ? 'unavailable' : 'error');
      }
    },
    [updater],
  );

  useEffect(() => {
    void check(true);
  }, [check]);

  const install = async () => {
    const update = pending.current;
    if (!update) return;
    setStatus('downloading');
    setProgress(0);
    setMessage('');
    try {
      await update.downloadAndInstall(downloadProgress(setProgress));
      await updater.relaunch();
    } catch (error) {
      setMessage(describeUpdateInstallError(error));
      setStatus('error');
    }
  };

  const primaryAction = () => {
    if (statusRef.current === 'available' && pending.current) void install();
    else void check(false);
  };

  return { status, version, progress, message, primaryAction };
}
