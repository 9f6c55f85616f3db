/**
 * The page's only door to the native side.
 *
 * What the page expects of the object the desktop shell injects at document
 * start (top frame of our own page only, before any page script runs):
 *
 *   window.__VORLA_IPC__ = {
 *     invoke(cmd: string, args: object): Promise<unknown>
 *       `cmd` is an application command ("start_local_terminal") or a built-in
 *       one named "plugin:<plugin>|<command>". `args` is a plain JSON object
 *       ({} when there are none), serialised with JSON.stringify so channels
 *       turn into their "__CHANNEL__:<id>" text. Resolves with the parsed JSON
 *       result (null for none); rejects with the plain error text.
 *     invokeBytes(cmd, args, bytes: ArrayBuffer), invokeFile(cmd, args, file: File)
 *       the same with bytes (the `data` argument) or a file carried as the
 *       request's body, for the commands that take them; invokeFile takes only
 *       a file the user picked or dropped (canSendFile(file) tells).
 *     listen(event: string, handler: ({event, payload}) => void): () => void
 *       subscribes to a back-end event; the returned function unsubscribes.
 *       Events of one session arrive in the order emitted.
 *     channel(onmessage: (message: unknown) => void): {id, toJSON(), close()}
 *       a streaming callback to pass inside `args`; the native side answers
 *       with __channel(id, json) for each message.
 *     outputWritten(sessionId: string, units: number): void
 *       reports how much of a terminal session's output (in string length) the
 *       page has written into its terminal; while the page falls far behind, the
 *       shell stops reading that session. A session never reported is never held.
 *     __emit(event: string, json: string), __channel(id: number, json: string)
 *       the native side's calls that feed `listen` and `channel`;
 *     __output(sessionId: string, data: string)
 *       its call for a chunk of terminal output ("terminal-output" {sessionId, data}).
 *   }
 *
 * Drag regions: elements marked `data-vorla-drag-region` move the window on a
 * left press (the shell's script calls plugin:window|start_dragging, and
 * plugin:window|internal_toggle_maximize on a double click); presses on
 * buttons, links and form fields inside them do not. Inner elements that are
 * not buttons but must keep their clicks (tabs) stop the press from bubbling.
 *
 * Built-in commands used by the page, with their arguments:
 *   plugin:window|minimize, |maximize, |unmaximize, |close  {} → null
 *   plugin:window|is_maximized                             {} → boolean
 *   plugin:dialog|save                                     {options: SaveDialogOptions} → string | null
 *   plugin:opener|open_url                                 {url: string} → null
 *   plugin:updater|check                                   {} → UpdateMetadata | null
 *   plugin:updater|download_and_install                    {rid: number, onEvent: channel} → null
 *   plugin:resources|close                                 {rid: number} → null
 * Event "window-drag-drop" {type, position: {x, y}, paths}: desktop files dragged
 * over the window ("enter", "over", "drop", "leave"; physical pixels; paths on drop).
 * The window's resize is observed through the page's own "resize" event: the
 * web view fills the window, so maximising or restoring resizes it.
 *
 * Outside the shell (an ordinary browser) `isDesktop()` is false and every
 * call rejects with RUNTIME_REQUIRED; features test `isDesktop()` first and
 * show their own "requires the desktop runtime" text instead of calling.
 */

import { errorText } from './errorText';

export const RUNTIME_REQUIRED = 'This feature requires the desktop runtime.';

export interface IpcEvent {
  event: string;
  payload: unknown;
}

export interface IpcChannel {
  id: number;
  toJSON(): string;
  close(): void;
}

export interface VorlaIpc {
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>;
  invokeBytes?: (cmd: string, args: Record<string, unknown>, bytes: ArrayBuffer) => Promise<unknown>;
  invokeFile?: (cmd: string, args: Record<string, unknown>, file: File) => Promise<unknown>;
  canSendFile?: (file: Blob) => boolean;
  listen(event: string, handler: (event: IpcEvent) => void): () => void;
  channel(onmessage: (message: unknown) => void): IpcChannel;
  outputWritten?: (sessionId: string, units: number) => void;
  __emit?: (event: string, json: string) => void;
  __output?: (sessionId: string, data: string) => void;
  __channel?: (id: number, json: string) => void;
}

declare global {
  interface Window {
    __VORLA_IPC__?: VorlaIpc;
    /** Set by the shell only in end-to-end test runs. */
    __VORLA_TEST__?: Readonly<Record<string, unknown>>;
  }
}

function ipc(): VorlaIpc | undefined {
  return typeof window === 'undefined' ? undefined : window.__VORLA_IPC__;
}

/** True when the page runs inside the desktop shell. */
export function isDesktop(): boolean {
  return ipc() !== undefined;
}

/**
 * Values an end-to-end test run hands the page (such as a local account-service address).
 * The shell injects them only when it runs under test automation; otherwise this is empty.
 */
export function testOverrides(): Readonly<Record<string, unknown>> {
  if (!isDesktop()) return {};
  const values = window.__VORLA_TEST__;
  return values !== null && typeof values === 'object' ? values : {};
}

// A call through the shell (none outside it); rejects with the plain error text.
async function answer<T>(call: (() => Promise<unknown>) | null): Promise<T> {
  if (!call) throw RUNTIME_REQUIRED;
  try {
    return (await call()) as T;
  } catch (reason) {
    throw errorText(reason, { fromObjects: true });
  }
}

/** Calls a command; rejects with the plain error text. */
export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const target = ipc();
  return answer<T>(target ? () => target.invoke(cmd, args) : null);
}

/** The same with `bytes` as the command's `data` argument, carried as they are (no text). */
export function invokeWithBytes<T = unknown>(cmd: string, args: Record<string, unknown>, bytes: ArrayBuffer): Promise<T> {
  const target = ipc();
  const send = target?.invokeBytes?.bind(target);
  return answer<T>(send ? () => send(cmd, args, bytes) : null);
}

/** True when `file` can go to the back end whole, read there by its path (the user picked or dropped it). */
export function canInvokeWithFile(file: Blob): boolean {
  return ipc()?.canSendFile?.(file) === true;
}

/** The same with `file` (one `canInvokeWithFile` takes) as the request's body. */
export function invokeWithFile<T = unknown>(cmd: string, args: Record<string, unknown>, file: File): Promise<T> {
  const target = ipc();
  const send = target?.invokeFile?.bind(target);
  return answer<T>(send ? () => send(cmd, args, file) : null);
}

/** Subscribes to a back-end event; returns the unsubscribe function (a no-op outside the shell). */
export function listen<T = unknown>(event: string, handler: (payload: T) => void): () => void {
  const target = ipc();
  if (!target) return () => {};
  return target.listen(event, (delivered) => handler(delivered.payload as T));
}

/** A streaming callback to pass as a command argument; close it when the call has finished. */
export function channel<T>(onmessage: (message: T) => void): IpcChannel {
  const target = ipc();
  if (!target) throw RUNTIME_REQUIRED;
  return target.channel((message) => onmessage(message as T));
}

/** Tells the shell that the page has written `units` of a terminal session's output. */
export function reportTerminalOutputWritten(sessionId: string, units: number): void {
  ipc()?.outputWritten?.(sessionId, units);
}

function windowCommand<T = null>(command: string): Promise<T> {
  return invoke<T>(`plugin:window|${command}`, {});
}

/** A drag of desktop files over the window; the position is in physical pixels. */
export interface DragDropEvent {
  type: 'enter' | 'over' | 'drop' | 'leave';
  position: { x: number; y: number };
  paths: string[];
}

/** The one application window. */
export const appWindow = {
  minimize: () => windowCommand('minimize'),
  maximize: () => windowCommand('maximize'),
  unmaximize: () => windowCommand('unmaximize'),
  close: () => windowCommand('close'),
  isMaximized: () => windowCommand<boolean>('is_maximized'),
  /** Calls `handler` after every resize of the window; returns the unsubscribe function. */
  onResized(handler: () => void): () => void {
    window.addEventListener('resize', handler);
    return () => window.removeEventListener('resize', handler);
  },
  /** Drags of desktop files entering, moving over, dropping on or leaving the window. */
  onDragDropEvent(handler: (event: DragDropEvent) => void): () => void {
    return listen<DragDropEvent>('window-drag-drop', handler);
  },
};

export interface SaveDialogOptions {
  title?: string;
  defaultPath?: string;
  filters?: { name: string; extensions: string[] }[];
}

export const dialog = {
  /** The chosen path, or null when the user cancelled. */
  save: (options: SaveDialogOptions = {}) => invoke<string | null>('plugin:dialog|save', { options }),
};

export const opener = {
  /** Opens an http(s), mailto or tel address with the system. */
  openUrl: (url: string) => invoke<null>('plugin:opener|open_url', { url }),
};

export interface UpdateMetadata {
  rid: number;
  currentVersion: string;
  version: string;
  date?: string | null;
  body?: string | null;
}

export type DownloadEvent =
  | { event: 'Started'; data: { contentLength?: number | null } }
  | { event: 'Progress'; data: { chunkLength: number } }
  | { event: 'Finished' };

export const updater = {
  /** The offered update, or null when the installed version is current. */
  check: () => invoke<UpdateMetadata | null>('plugin:updater|check', {}),
  async downloadAndInstall(rid: number, onEvent: (event: DownloadEvent) => void): Promise<void> {
    if (!isDesktop()) throw RUNTIME_REQUIRED;
    const progress = channel<DownloadEvent>(onEvent);
    try {
      await invoke('plugin:updater|download_and_install', { rid, onEvent: progress });
    } finally {
      progress.close();
    }
  },
  /** Releases the native update handle. */
  release: (rid: number) => invoke<null>('plugin:resources|close', { rid }),
};
