// Which presses may move the window.
import type { MouseEvent as ReactMouseEvent } from 'react';
import { appWindow } from '../shell';
import { log } from './log';

export const NO_DRAG_SELECTOR =
  'button, a, input, textarea, select, label, summary, [role="button"], [role="link"], [contenteditable="true"], [data-no-window-drag]';

export function startWindowDrag(): void {
  appWindow.startDragging().catch((error: unknown) => log.warn('startDragging not allowed:', error));
}

// A left press outside every control starts a drag.
export function isDragPress(button: number, target: EventTarget | null): boolean {
  if (button !== 0) return false;
  const element = target instanceof Element ? target : target instanceof Node ? target.parentElement : null;
  return !element?.closest(NO_DRAG_SELECTOR);
}

export function dragOnPress(event: ReactMouseEvent): void {
  if (isDragPress(event.button, event.target)) startWindowDrag();
}
