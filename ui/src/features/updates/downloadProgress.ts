import type { updater } from '../../shell';

// What the shell's download and install reports as it goes.
export type DownloadEvent = updater.DownloadEvent;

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
