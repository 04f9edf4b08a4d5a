// The shell's updater: a check that yields an update or null, its download and install with
// progress, and the restart into the installed version. Failures reject with the shell's
// English text, which the update error texts classify.
import { NOT_IN_SHELL, listen, processOps } from './index';

export type DownloadEvent =
  | { event: 'Started'; data: { contentLength: number | null } }
  | { event: 'Progress'; data: { chunkLength: number } }
  | { event: 'Finished' };

interface UpdateMetadata {
  rid: number;
  currentVersion: string;
  version: string;
  date: string | null;
  body: string | null;
}

export interface ProgressPayload {
  rid: number;
  event: DownloadEvent['event'];
  data?: { contentLength?: number | null; chunkLength?: number };
}

const PROGRESS_EVENT = 'updater-download-progress' as const;

declare module './index' {
  interface EventMap {
    'updater-download-progress': ProgressPayload;
  }
}

// The updater's commands are shell commands, outside the application's typed command map.
function shellCall<T>(cmd: string, args?: Record<string, unknown>): Promise<T> {
  const b = typeof window === 'undefined' ? undefined : window.__native;
  return b ? (b.invoke(cmd, args) as Promise<T>) : Promise.reject(NOT_IN_SHELL);
}
// The answer and the events travel apart; "Finished" is sent before the answer but may be
// delivered just after it.
const FINISHED_GRACE_MS = 2000;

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
    return shellCall<void>('plugin:updater|install', { rid: this.rid });
  }

  downloadAndInstall(onEvent?: (e: DownloadEvent) => void): Promise<void> {
    return withProgress(this.rid, 'plugin:updater|download_and_install', onEvent);
  }
}

async function withProgress(rid: number, cmd: string, onEvent?: (e: DownloadEvent) => void): Promise<void> {
  if (!onEvent) return shellCall<void>(cmd, { rid });
  let sawFinished = () => {};
  const finished = new Promise<void>((resolve) => (sawFinished = resolve));
  const stop = await listen(PROGRESS_EVENT, ({ payload }) => {
    if (payload.rid !== rid) return;
    if (payload.event === 'Started') onEvent({ event: 'Started', data: { contentLength: payload.data?.contentLength ?? null } });
    else if (payload.event === 'Progress') onEvent({ event: 'Progress', data: { chunkLength: payload.data?.chunkLength ?? 0 } });
    else if (payload.event === 'Finished') {
      onEvent({ event: 'Finished' });
      sawFinished();
    }
  });
  try {
    await shellCall<void>(cmd, { rid });
    await new Promise<void>((resolve) => {
      const timer = setTimeout(resolve, FINISHED_GRACE_MS);
      void finished.then(() => {
        clearTimeout(timer);
        resolve();
      });
    });
  } finally {
    await stop();
  }
}

export async function check(): Promise<Update | null> {
  const meta = await shellCall<UpdateMetadata | null>('plugin:updater|check');
  return meta ? new Update(meta) : null;
}

// Starts the installed program anew; this one then exits.
export const relaunch = (): Promise<void> => processOps.relaunch();
