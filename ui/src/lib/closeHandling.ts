// The window's close request: cancelled once so an overlay can be painted, then let through.
import { log } from './log';

export const CLOSE_PAINT_DELAY_MS = 150;
export const CLOSE_RESET_MS = 4000;

export interface CloseRequest {
  preventDefault(): void;
}

export function createCloseHandler(close: () => Promise<void>, setOverlay: (shown: boolean) => void) {
  let inProgress = false;
  let allowed = false;
  let resetTimer: ReturnType<typeof setTimeout> | undefined;
  const reset = () => {
    inProgress = false;
    allowed = false;
    setOverlay(false);
  };
  return (request: CloseRequest): void => {
    if (allowed) return;
    request.preventDefault();
    if (inProgress) return;
    inProgress = true;
    setOverlay(true);
    setTimeout(() => {
      allowed = true;
      // A window that is still there after a while gets its next request handled afresh.
      resetTimer = setTimeout(reset, CLOSE_RESET_MS);
      close().catch((error: unknown) => {
        clearTimeout(resetTimer);
        reset();
        log.error('Failed to close window:', error);
      });
    }, CLOSE_PAINT_DELAY_MS);
  };
}
