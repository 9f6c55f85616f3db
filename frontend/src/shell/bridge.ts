/**
 * The page's only door to the native side.
 *
 * Contract with the desktop shell (the shell injects the object at document
 * start, top frame only, before any page script runs):
 *
 *   window.__VORLA_IPC__ = {
 *     invoke(cmd: string, args: object): Promise<unknown>
 *   }
 *
 * - `cmd` is an application command ("start_local_terminal") or a built-in
 *   command named "plugin:<plugin>|<command>" ("plugin:window|minimize").
 * - `args` is always a plain JSON object ({} when there are none).
 * - The promise resolves with the command's result as a JavaScript value
 *   (already parsed from JSON; null for commands without a result) and
 *   rejects with the plain error text. A rejection carrying an Error object
 *   is accepted too: the page turns it into its `message`.
 *
 * The page then adds two functions to the same object, which the shell calls:
 *
 *   __emit(event: string, payload: unknown): void
 *     delivers one back-end event ("terminal-output", …). Events are delivered
 *     to the page as a whole; subscribing is page-local, so `listen` sends
 *     nothing to the shell. Events of one session must arrive in emit order.
 *
 *   __channel(id: number, message: unknown): void
 *     delivers one message of a streaming callback. Wherever the page passes a
 *     `Channel` inside `args`, the shell receives the text "__CHANNEL__:<id>"
 *     in its place and answers through `__channel` with that id.
 *
 * Built-in commands used by the page, with their arguments:
 *   plugin:window|minimize, |maximize, |unmaximize, |close,
 *   |start_dragging, |internal_toggle_maximize    {label: "main"} → null
 *   plugin:window|is_maximized                     {label: "main"} → boolean
 *   plugin:dialog|save                             {options: SaveDialogOptions} → string | null
 *   plugin:opener|open_url                         {url: string} → null
 *   plugin:updater|check                           {} → UpdateMetadata | null
 *   plugin:updater|download_and_install            {rid: number, onEvent: Channel} → null
 *   plugin:resources|close                         {rid: number} → null
 * The window's resize is observed through the page's own "resize" event: the
 * web view fills the window, so maximising or restoring resizes it.
 *
 * Outside the shell (an ordinary browser) `isDesktop()` is false and every
 * call rejects with RUNTIME_REQUIRED; features test `isDesktop()` first and
 * show their own "requires the desktop runtime" text instead of calling.
 */

export const RUNTIME_REQUIRED = 'This feature requires the desktop runtime.';

const CHANNEL_PREFIX = '__CHANNEL__:';
const WINDOW_LABEL = 'main';

export interface VorlaIpc {
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>;
  __emit?: (event: string, payload: unknown) => void;
  __channel?: (id: number, message: unknown) => void;
}

declare global {
  interface Window {
    __VORLA_IPC__?: VorlaIpc;
  }
}

type Handler = (payload: unknown) => void;

const listeners = new Map<string, Set<Handler>>();
const channels = new Map<number, Channel<unknown>>();
let nextChannelId = 1;

function ipc(): VorlaIpc | undefined {
  return typeof window === 'undefined' ? undefined : window.__VORLA_IPC__;
}

/** True when the page runs inside the desktop shell. */
export function isDesktop(): boolean {
  return ipc() !== undefined;
}

function emit(event: string, payload: unknown): void {
  const handlers = listeners.get(event);
  if (!handlers) return;
  for (const handler of [...handlers]) {
    try {
      handler(payload);
    } catch (error) {
      console.error(`[Vorla event ${event}]`, error);
    }
  }
}

function deliverToChannel(id: number, message: unknown): void {
  channels.get(id)?.deliver(message);
}

/** Installs the page's receiving ends on the injected object (idempotent). */
function attach(target: VorlaIpc): void {
  target.__emit = emit;
  target.__channel = deliverToChannel;
}

/** A streaming callback passed as a command argument. */
export class Channel<T> {
  readonly id: number;
  onmessage: (message: T) => void;

  constructor(onmessage: (message: T) => void = () => {}) {
    this.id = nextChannelId++;
    this.onmessage = onmessage;
    channels.set(this.id, this as Channel<unknown>);
  }

  /** Stops delivery; later messages for this id are dropped. */
  close(): void {
    channels.delete(this.id);
  }

  deliver(message: unknown): void {
    this.onmessage(message as T);
  }

  toJSON(): string {
    return `${CHANNEL_PREFIX}${this.id}`;
  }
}

function encodeArgs(value: unknown): unknown {
  if (value instanceof Channel) return value.toJSON();
  if (Array.isArray(value)) return value.map(encodeArgs);
  if (value !== null && typeof value === 'object') {
    const out: Record<string, unknown> = {};
    for (const [key, inner] of Object.entries(value)) out[key] = encodeArgs(inner);
    return out;
  }
  return value;
}

function errorText(reason: unknown): string {
  if (typeof reason === 'string') return reason;
  if (reason instanceof Error) return reason.message;
  if (reason !== null && typeof reason === 'object' && 'message' in reason) {
    return String((reason as { message: unknown }).message);
  }
  return String(reason);
}

/** Calls a command; rejects with the plain error text. */
export async function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const target = ipc();
  if (!target) throw RUNTIME_REQUIRED;
  if (target.__emit !== emit) attach(target);
  try {
    return (await target.invoke(cmd, encodeArgs(args) as Record<string, unknown>)) as T;
  } catch (reason) {
    throw errorText(reason);
  }
}

/** Subscribes to a back-end event; returns the unsubscribe function. */
export function listen<T = unknown>(event: string, handler: (payload: T) => void): () => void {
  const target = ipc();
  if (target && target.__emit !== emit) attach(target);
  let set = listeners.get(event);
  if (!set) {
    set = new Set();
    listeners.set(event, set);
  }
  const wrapped = handler as Handler;
  set.add(wrapped);
  return () => {
    const current = listeners.get(event);
    current?.delete(wrapped);
    if (current && current.size === 0) listeners.delete(event);
  };
}

function windowCommand<T = null>(command: string): Promise<T> {
  return invoke<T>(`plugin:window|${command}`, { label: WINDOW_LABEL });
}

/** The one application window. */
export const appWindow = {
  minimize: () => windowCommand('minimize'),
  maximize: () => windowCommand('maximize'),
  unmaximize: () => windowCommand('unmaximize'),
  close: () => windowCommand('close'),
  isMaximized: () => windowCommand<boolean>('is_maximized'),
  startDragging: () => windowCommand('start_dragging'),
  internalToggleMaximize: () => windowCommand('internal_toggle_maximize'),
  /** Calls `handler` after every resize of the window; returns the unsubscribe function. */
  onResized(handler: () => void): () => void {
    window.addEventListener('resize', handler);
    return () => window.removeEventListener('resize', handler);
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
    const channel = new Channel<DownloadEvent>(onEvent);
    try {
      await invoke('plugin:updater|download_and_install', { rid, onEvent: channel });
    } finally {
      channel.close();
    }
  },
  /** Releases the native update handle. */
  release: (rid: number) => invoke<null>('plugin:resources|close', { rid }),
};

// Take over the receiving ends as soon as the module loads inside the shell.
const injected = ipc();
if (injected) attach(injected);
