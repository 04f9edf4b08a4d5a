// The shell's updater: a check that yields an update or null, its download and install with
// progress, and the restart into the installed version. Failures reject with the shell's
// English text, which the update error texts classify.
import { listen, shellCommand } from './bridge';
import type { UpdateMetadata } from './commands';

export type DownloadEvent =
  | { event: 'Started'; data: { contentLength: number | null } }
  | { event: 'Progress'; data: { chunkLength: number } }
  | { event: 'Finished' };

export interface ProgressPayload {
  rid: number;
  event: DownloadEvent['event'];
  data?: { contentLength?: number | null; chunkLength?: number };
}

const PROGRESS_EVENT = 'updater-download-progress' as const;

declare module './bridge' {
  interface EventMap {
    'updater-download-progress': ProgressPayload;
  }
}

export class Update {
  readonly rid: number;
  readonly currentVersion: string;
  readonly version: string;
  readonly date: string | undefined;
  readonly body: string | undefined;

  constructor(meta: UpdateMetadata) {
    this.rid = meta.rid;
    this.currentVersion = meta.currentVersion;
    this.version = meta.version;
    this.date = meta.date ?? undefined;
    this.body = meta.body ?? undefined;
  }

  // Downloads and verifies the package; install() then puts it in place.
  download(onEvent?: (e: DownloadEvent) => void): Promise<void> {
    return withProgress(this.rid, 'plugin:updater|download', onEvent);
  }

  install(): Promise<void> {
    return shellCommand('plugin:updater|install', { rid: this.rid });
  }

  downloadAndInstall(onEvent?: (e: DownloadEvent) => void): Promise<void> {
    return withProgress(this.rid, 'plugin:updater|download_and_install', onEvent);
  }
}

// The shell answers a download only after the progress events it sent before answering, so
// "Finished" has been seen by the time the call resolves.
async function withProgress(
  rid: number,
  cmd: 'plugin:updater|download' | 'plugin:updater|download_and_install',
  onEvent?: (e: DownloadEvent) => void,
): Promise<void> {
  if (!onEvent) return shellCommand(cmd, { rid });
  const stop = await listen(PROGRESS_EVENT, ({ payload }) => {
    if (payload.rid !== rid) return;
    if (payload.event === 'Started') onEvent({ event: 'Started', data: { contentLength: payload.data?.contentLength ?? null } });
    else if (payload.event === 'Progress') onEvent({ event: 'Progress', data: { chunkLength: payload.data?.chunkLength ?? 0 } });
    else if (payload.event === 'Finished') onEvent({ event: 'Finished' });
  });
  try {
    await shellCommand(cmd, { rid });
  } finally {
    await stop();
  }
}

export async function check(): Promise<Update | null> {
  const meta = await shellCommand('plugin:updater|check');
  return meta ? new Update(meta) : null;
}

// Starts the installed program anew; this one then exits.
export const relaunch = (): Promise<void> => shellCommand('plugin:process|restart');
