// The interface's way to the native side: typed commands, events, the window, the opener, the
// process and the updater, over the one transport in ./bridge.
import { version as builtInVersion } from '../../package.json';
import { call, nativeBridge, NOT_IN_SHELL, type CloseRequestedEvent, type Unlisten } from './bridge';
import type { CommandArgs, CommandName, CommandResult } from './commands';

export * from './commands';
export {
  NOT_IN_SHELL,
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


// Commands without arguments may be called without an object.
type ArgsParam<K extends CommandName> = Record<string, never> extends CommandArgs<K>
  ? [args?: CommandArgs<K>]
  : [args: CommandArgs<K>];

// Resolves with the command's JSON result; rejects with the error value as the command gave it
// (a plain string for command errors).
export function invoke<K extends CommandName>(cmd: K, ...args: ArgsParam<K>): Promise<CommandResult<K>> {
  return call<CommandResult<K>>(cmd, args[0] as Record<string, unknown> | undefined);
}

export const appWindow = {
  startDragging: () => call<void>('plugin:window|start_dragging'),
  minimize: () => call<void>('plugin:window|minimize'),
  maximize: () => call<void>('plugin:window|maximize'),
  toggleMaximize: () => call<void>('plugin:window|toggle_maximize'),
  // Raises a close request, which close handlers may cancel.
  close: () => call<void>('plugin:window|close'),
  // Closes without a close request.
  destroy: () => call<void>('plugin:window|destroy'),
  setTitle: (title: string) => call<void>('plugin:window|set_title', { title }),
  // The handler may call preventDefault() to keep the window open; a request no handler
  // cancels destroys the window.
  onCloseRequested: async (handler: (e: CloseRequestedEvent) => void | Promise<void>): Promise<Unlisten> => {
    const b = nativeBridge();
    if (!b) throw NOT_IN_SHELL;
    return b.onCloseRequested(handler);
  },
};

export const opener = {
  openUrl: (url: string) => call<void>('plugin:opener|open_url', { url }),
  revealItemInDir: (path: string) => call<void>('plugin:opener|reveal_item_in_dir', { path }),
  // Not granted to this page; callers log the refusal.
  openPath: (path: string) => call<void>('plugin:opener|open_path', { path }),
};

export const processOps = {
  exit: (code = 0) => call<void>('plugin:process|exit', { code }),
  relaunch: () => call<void>('plugin:process|restart'),
};

// The version this interface was built as.
export const BUILT_IN_VERSION: string = builtInVersion;

export const app = {
  // Not granted to this page; callers fall back to their own version text.
  getVersion: () => call<string>('plugin:app|version'),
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
