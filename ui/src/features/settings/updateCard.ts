// The update card's texts and the download's progress.
import type { DownloadEvent } from '../updates';

export type CardUpdateStatus = 'idle' | 'checking' | 'available' | 'downloading' | 'up-to-date' | 'unavailable' | 'error';

export function updateRowTexts(
  status: CardUpdateStatus,
  version: string,
  progress: number,
): { label: string; state: string; disabled: boolean } {
  const label = status === 'available' ? '立即更新' : status === 'downloading' ? '下载中...' : '检查更新';
  const states: Record<CardUpdateStatus, string> = {
    idle: '',
    checking: '检查中...',
    available: `新版本 v${version}`,
    downloading: `${progress}%`,
    'up-to-date': '已是最新',
    unavailable: '更新源不可用',
    error: '检查失败',
  };
  return { label, state: states[status], disabled: status === 'checking' || status === 'downloading' };
}

// Adds up the chunks of a download; the percentage is known once a non-zero total is.
export function downloadProgress(onPercent: (percent: number) => void): (e: DownloadEvent) => void {
  let total = 0;
  let received = 0;
  return (e) => {
    if (e.event === 'Started') total = e.data.contentLength ?? 0;
    else if (e.event === 'Progress') {
      received += e.data.chunkLength;
      if (total > 0) onPercent(Math.min(100, Math.round((received / total) * 100)));
    }
  };
}
