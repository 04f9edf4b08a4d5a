// The interface's way to the native side: typed commands, events, the window, the opener, the
// process and the updater, over the one transport in ./bridge.
import {
  callUngranted,
  nativeBridge,
  NOT_IN_SHELL,
  shellCommand,
  type CloseRequestedEvent,
  type Unlisten,
} from './bridge';
import { NATIVE_VERSION } from './nativeCommands.generated';

export * from './commands';
export {
  NOT_IN_SHELL,
  invoke,
  isInShell,
  listen,
  type ChatEventPayload,
  type CloseRequestedEvent,
  type DeviceStatusPayload,
  type EventMap,
  type EventName,
  type GatewayEventFrame,
  type GatewayMessage,
  type ShellEvent,
  type Unlisten,
} from './bridge';


export const appWindow = {
  startDragging: () => shellCommand('plugin:window|start_dragging'),
  minimize: () => shellCommand('plugin:window|minimize'),
  maximize: () => shellCommand('plugin:window|maximize'),
  toggleMaximize: () => shellCommand('plugin:window|toggle_maximize'),
  // Raises a close request, which close handlers may cancel.
  close: () => shellCommand('plugin:window|close'),
  // Closes without a close request.
  destroy: () => shellCommand('plugin:window|destroy'),
  setTitle: (title: string) => shellCommand('plugin:window|set_title', { title }),
  // The handler may call preventDefault() to keep the window open; a request no handler
  // cancels destroys the window.
  onCloseRequested: async (handler: (e: CloseRequestedEvent) => void | Promise<void>): Promise<Unlisten> => {
    const b = nativeBridge();
    if (!b) throw NOT_IN_SHELL;
    return b.onCloseRequested(handler);
  },
};

export const opener = {
  openUrl: (url: string) => shellCommand('plugin:opener|open_url', { url }),
  revealItemInDir: (path: string) => shellCommand('plugin:opener|reveal_item_in_dir', { path }),
  // Not granted to this page; callers log the refusal.
  openPath: (path: string) => callUngranted<void>('plugin:opener|open_path', { path }),
};

export const processOps = {
  exit: (code = 0) => shellCommand('plugin:process|exit', { code }),
  relaunch: () => shellCommand('plugin:process|restart'),
};

// The version this interface was built as: the program's.
export const BUILT_IN_VERSION: string = NATIVE_VERSION;

export const app = {
  // Not granted to this page; callers fall back to their own version text.
  getVersion: () => callUngranted<string>('plugin:app|version'),
  // The shell's version, else the built-in one.
  versionOrBuiltIn: (): Promise<string> => app.getVersion().catch(() => BUILT_IN_VERSION),
};

// The asset-protocol address of a local file, for <img>, <audio> and <video>.
export function convertFileSrc(path: string): string {
  const b = nativeBridge();
  if (b) return b.convertFileSrc(path);
  return 'asset://localhost/' + encodeURIComponent(path);
}

// The web view's own clipboard.
export const clipboard = {
  writeText: (text: string): Promise<void> => navigator.clipboard.writeText(text),
  readText: (): Promise<string> => navigator.clipboard.readText(),
};

export * as updater from './updater';
