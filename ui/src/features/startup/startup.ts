// What the failed start-up screen shows and offers.
import type { BootstrapProgress } from '../../shell';

export type StartupPhase = 'running' | 'ready' | 'failed';

const PORT_TAKEN = '18889 端口已被其他进程占用';
const LOG_MARKER = '日志：';

// A second report of a listed step replaces its row in place.
export function upsertStep(steps: readonly BootstrapProgress[], next: BootstrapProgress): BootstrapProgress[] {
  const at = steps.findIndex((s) => s.step === next.step);
  if (at < 0) return [...steps, next];
  const copy = steps.slice();
  copy[at] = next;
  return copy;
}

// The error box's text, or null when the rows already say it all.
export function startupErrorBox(phase: StartupPhase, errorText: string, steps: readonly BootstrapProgress[]): string | null {
  if (phase !== 'failed') return null;
  const clean = errorText.replace(/^\s*Error:\s*/, '').trim();
  const at = clean.lastIndexOf(LOG_MARKER);
  const logPath = at < 0 ? '' : clean.slice(at + LOG_MARKER.length).trim();
  const lastFailed = steps.filter((s) => s.status === 'failed').at(-1);
  const show = logPath !== '' || !lastFailed || (clean !== '' && clean !== lastFailed.message);
  if (!show) return null;
  if (logPath) return LOG_MARKER + logPath;
  return '启动失败：' + (clean || '未知错误');
}

// The port held by an unknown process can only be freed by force; anything else is retried.
export const retryOffer = (errorText: string): 'force-kill' | 'restart' =>
  errorText.includes(PORT_TAKEN) ? 'force-kill' : 'restart';

// The text in pieces that each end after a path separator, so a long log path can wrap between
// its folders rather than inside a name.
export const breakAfterSeparators = (text: string): string[] => text.match(/[^/\\]*(?:[/\\]|$)/g)?.filter((s) => s !== '') ?? [];
