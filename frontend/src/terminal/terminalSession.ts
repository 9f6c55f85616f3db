import { isTelnetHost, type HostRecord } from '../hosts/connectionStore';
import { resolve_connection_secrets } from '../hosts/resolveSecrets';
import { ConnectionBookkeeping } from './bookkeeping';
import { InputLineRecorder } from './inputLineRecorder';
import { acknowledgeOutput, announceOutputConsumer, forgetOutputAcks } from './outputAck';
import {
  initialRouteState,
  routeOutput,
  statusAfterExit,
  storedAnswerCount,
  storedPasswordPrompts,
  type ConnectionStatus,
  type RouteHost,
  type RouteState,
} from './outputRules';
import { decidingTail, useTerminalTabOutputStore } from './terminalTabOutputStore';
import {
  onTerminalExit,
  onTerminalInterrupt,
  onTerminalOutput,
  recordTypedCommand,
  resizeTerminal,
  startHostTerminal,
  startLocalTerminal,
  stopTerminal,
  writeToTerminal,
  type TerminalExitEvent,
  type TerminalOutputEvent,
} from './terminalCommands';
import { clipboardActionFor, isMacPlatform } from './terminalKeys';
import { currentLineOf, isSecretPrompt } from './terminalText';
import type { TerminalColors } from './themes';
import type { TerminalWidget } from './widget';
import { errorText } from '../shell/errorText';
import { WriteQueue } from './writeQueue';

export interface TerminalSnapshot {
  status: ConnectionStatus;
  logs: readonly string[];
}

export interface TerminalSessionOptions {
  tabId: string;
  host: HostRecord | null;
  widget: TerminalWidget;
  onChange: (snapshot: TerminalSnapshot) => void;
}

type Size = { cols: number; rows: number };

type HeldEvent =
  | { kind: 'output'; event: TerminalOutputEvent }
  | { kind: 'exit'; event: TerminalExitEvent }
  | { kind: 'interrupt'; event: TerminalExitEvent };

// Cancels an escape sequence the last output handed to the terminal may have left open, so
// what follows a drop is read from the start; it draws nothing.
const CANCEL_SEQUENCE = '\x18';

const RED = (text: string) => `\x1b[1;31m${text}\x1b[0m`;

// Output goes to the tab's output buffer at most this often: keeping the last lines of a
// flood costs a copy of the whole buffer, far too much for every chunk.
const OUTPUT_BUFFER_DELAY_MS = 100;
// Output held for the buffer longer than this keeps only the part that decides what it keeps.
const OUTPUT_BUFFER_TRIM_UNITS = 256 * 1024;

function ignore(): void {}

/**
 * One terminal view's session: starts it, routes its output into the widget
 * or the connect overlay, sends input and sizes, and ends it on teardown.
 * The React view owns one per host id and renders its snapshot.
 */
export class TerminalSession {
  private readonly tabId: string;
  private host: HostRecord | null;
  private readonly widget: TerminalWidget;
  // Everything written to the widget goes through it, in order.
  private readonly screen: WriteQueue;
  private readonly onChange: (snapshot: TerminalSnapshot) => void;
  private readonly recorder: InputLineRecorder;
  private readonly bookkeeping: ConnectionBookkeeping;

  private sessionId: string | null = null;
  private starting = false;
  private held: HeldEvent[] = [];
  private route: RouteState;
  // Worked out once per host record, not for every chunk of a flood.
  private facts: { host: HostRecord; facts: RouteHost } | null = null;
  private logs: string[] = [];
  private cursorLine = '';
  private tornDown = false;
  private bufferedOutput = '';
  private bufferTimer: ReturnType<typeof setTimeout> | null = null;

  private container: HTMLElement | null = null;
  private pendingSize: Size | null = null;
  private lastSentSize: Size | null = null;
  private debounce: ReturnType<typeof setTimeout> | null = null;
  private frame: number | null = null;
  private readonly timers = new Set<ReturnType<typeof setTimeout>>();
  private readonly cleanups: (() => void)[] = [];

  constructor(options: TerminalSessionOptions) {
    this.tabId = options.tabId;
    this.host = options.host;
    this.widget = options.widget;
    this.screen = new WriteQueue((data, onWritten) => this.widget.write(data, onWritten));
    this.onChange = options.onChange;
    this.route = initialRouteState(this.host !== null);
    this.recorder = new InputLineRecorder(recordTypedCommand, () => isSecretPrompt(this.cursorLine));
    this.bookkeeping = new ConnectionBookkeeping(
      () => this.host,
      (host) => {
        this.host = host;
      },
    );
  }

  get status(): ConnectionStatus {
    return this.route.status;
  }

  get currentSessionId(): string | null {
    return this.sessionId;
  }

  /** The store handed a new version of the same host record. */
  setHost(host: HostRecord): void {
    if (this.host && host.id === this.host.id) this.host = host;
  }

  /** Opens the widget in its container and schedules the start. */
  open(container: HTMLElement): void {
    this.container = container;
    this.widget.open(container);
    this.cleanups.push(this.widget.onData((data) => this.input(data)));
    const mac = isMacPlatform(navigator.platform);
    this.widget.setKeyHandler((event) => {
      const action = clipboardActionFor(event, mac);
      if (!action) return true;
      if (event.type === 'keydown') {
        event.preventDefault();
        if (action === 'copy') this.copySelection();
        else this.pasteClipboard();
      }
      return false;
    });

    const onWindowResize = () => this.fitOnFrame(60);
    window.addEventListener('resize', onWindowResize);
    this.cleanups.push(() => window.removeEventListener('resize', onWindowResize));
    if (typeof ResizeObserver !== 'undefined') {
      const observer = new ResizeObserver(() => this.fitOnFrame(100));
      observer.observe(container);
      this.cleanups.push(() => observer.disconnect());
    }
    this.later(() => this.fit(0), 50);
    this.later(() => this.fit(0), 200);
    this.later(() => void this.start(), 0);
  }

  // ---- start ----------------------------------------------------------------------------

  private async start(): Promise<void> {
    if (this.tornDown) return;
    this.cleanups.push(onTerminalOutput((event) => this.receive({ kind: 'output', event })));
    this.cleanups.push(onTerminalExit((event) => this.receive({ kind: 'exit', event })));
    this.cleanups.push(onTerminalInterrupt((event) => this.receive({ kind: 'interrupt', event })));
    const host = this.host;
    if (host) this.beginConnection();
    this.starting = true;
    let id: string;
    try {
      if (host) {
        const connection = await resolve_connection_secrets(host);
        id = await startHostTerminal(connection, this.widget.cols, this.widget.rows);
      } else {
        id = await startLocalTerminal(this.widget.cols, this.widget.rows);
      }
    } catch (reason) {
      this.starting = false;
      this.held = [];
      if (this.tornDown) return;
      this.startFailed(host ? 'Failed to connect to host' : 'Failed to open local terminal', errorText(reason));
      return;
    }
    if (!this.adopt(id)) return;
    if (!host) this.clearOutputBuffer();
    this.replayHeld();
    this.recorder.reset();
    this.fit(0);
  }

  /** Start over: a new session to the same host. */
  async startOver(): Promise<void> {
    const host = this.host;
    if (!host || this.tornDown) return;
    // The old session's output not drawn yet is not drawn over the new one's.
    this.screen.drop();
    if (this.sessionId) this.stopSession(this.sessionId);
    this.sessionId = null;
    this.held = [];
    this.beginConnection();
    this.widget.clear();
    this.starting = true;
    let id: string;
    try {
      const connection = await resolve_connection_secrets(host);
      id = await startHostTerminal(connection, this.widget.cols, this.widget.rows);
    } catch (reason) {
      this.starting = false;
      this.held = [];
      if (this.tornDown) return;
      this.startFailed('Failed to start connection', errorText(reason));
      return;
    }
    if (!this.adopt(id)) return;
    this.replayHeld();
    this.recorder.reset();
    this.fit(0);
  }

  private beginConnection(): void {
    this.route = initialRouteState(true);
    this.logs = [];
    this.cursorLine = '';
    this.bookkeeping.reset();
    this.clearOutputBuffer();
    this.changed();
  }

  /** Keeps a started session, or stops it at once when the view went away meanwhile. */
  private adopt(id: string): boolean {
    this.starting = false;
    if (this.tornDown) {
      this.held = [];
      this.stopSession(id);
      return false;
    }
    this.sessionId = id;
    announceOutputConsumer(id);
    useTerminalTabOutputStore.getState().setTabSessionId(this.tabId, id);
    return true;
  }

  private replayHeld(): void {
    const held = this.held;
    this.held = [];
    for (const item of held) this.receive(item);
    this.flushOutputBuffer();
  }

  private startFailed(headline: string, error: string): void {
    this.route = { ...this.route, status: 'failed' };
    this.logs = [...this.logs, error];
    this.screen.push(`${RED(headline)}\r\n${error}\r\n`);
    this.changed();
  }

  // ---- events ---------------------------------------------------------------------------

  private receive(item: HeldEvent): void {
    if (this.tornDown) return;
    if (this.sessionId === null || item.event.sessionId !== this.sessionId) {
      // The id is not known until the start returns: keep everything that arrives meanwhile
      // (the session's end included) and sort it out then.
      if (this.starting) this.held.push(item);
      return;
    }
    if (item.kind === 'output') this.output(item.event);
    else if (item.kind === 'interrupt') this.interrupted();
    else this.exited();
  }

  /** Output from before the interrupt that is not drawn yet is dropped (and reported done). */
  private interrupted(): void {
    if (this.screen.drop()) this.screen.push(CANCEL_SEQUENCE);
  }

  private routeFacts(host: HostRecord | null): RouteHost | null {
    if (!host) return null;
    if (this.facts?.host !== host) {
      this.facts = {
        host,
        facts: { telnet: isTelnetHost(host), storedAnswers: storedAnswerCount(host), storedPrompts: storedPasswordPrompts(host) },
      };
    }
    return this.facts.facts;
  }

  private output(event: TerminalOutputEvent): void {
    const sessionId = event.sessionId;
    const units = event.data.length;
    const before = this.route.status;
    const host = this.host;
    const result = routeOutput(this.route, this.routeFacts(host), event.data, event.loginMarker === true);
    this.route = result.state;
    if (result.overlayLines.length > 0) this.logs = [...this.logs, ...result.overlayLines];

    if (result.write) {
      // Reported as it is written, piece by piece: a flood's event may take a second to write,
      // and the shell must not wait for its end to read on.
      let unreported = units;
      const report = (written: number) => {
        const now = Math.min(written, unreported);
        unreported -= now;
        acknowledgeOutput(sessionId, now);
      };
      this.screen.push(result.write, () => report(unreported), report);
      this.cursorLine = currentLineOf(this.cursorLine + result.write.slice(-512));
    } else {
      acknowledgeOutput(sessionId, units);
    }
    if (result.append) this.bufferOutput(result.append);

    if (result.loginMarker || result.telnetConnected) {
      this.bookkeeping.connected();
      this.recorder.reset();
    }
    if (result.osHint !== null && host) this.bookkeeping.osHint(result.osHint, 'output');
    if (result.loginMarker) {
      requestAnimationFrame(() => {
        if (!this.tornDown) this.widget.focus();
      });
      this.bookkeeping.detectOs();
      const command = this.host?.startupCommand?.trim();
      if (command && this.sessionId) writeToTerminal(this.sessionId, `${command}\n`).catch(ignore);
    }
    if (this.route.status !== before || result.overlayLines.length > 0) this.changed();
  }

  private exited(): void {
    this.flushOutputBuffer();
    const sessionId = this.sessionId;
    this.screen.push('\r\n[process exited]\r\n');
    this.sessionId = null;
    if (sessionId) forgetOutputAcks(sessionId);
    useTerminalTabOutputStore.getState().setTabSessionId(this.tabId, null);
    const status = statusAfterExit(this.route.status, this.host !== null);
    if (status !== this.route.status) {
      this.route = { ...this.route, status };
      this.changed();
    }
  }

  private bufferOutput(text: string): void {
    // A flood's event often decides alone what the buffer keeps: then what was held before it
    // is let go, not joined to it (joining copies both, megabytes per event).
    const tail = text.length > OUTPUT_BUFFER_TRIM_UNITS ? decidingTail(text) : text;
    if (tail !== text) {
      this.bufferedOutput = tail;
    } else {
      this.bufferedOutput += text;
      if (this.bufferedOutput.length > OUTPUT_BUFFER_TRIM_UNITS) this.bufferedOutput = decidingTail(this.bufferedOutput);
    }
    if (this.bufferTimer === null) this.bufferTimer = setTimeout(() => this.flushOutputBuffer(), OUTPUT_BUFFER_DELAY_MS);
  }

  private flushOutputBuffer(): void {
    const text = this.bufferedOutput;
    this.dropOutputBuffer();
    if (text !== '' && !this.tornDown) useTerminalTabOutputStore.getState().appendTabOutput(this.tabId, text);
  }

  private dropOutputBuffer(): void {
    this.bufferedOutput = '';
    if (this.bufferTimer !== null) clearTimeout(this.bufferTimer);
    this.bufferTimer = null;
  }

  private clearOutputBuffer(): void {
    this.dropOutputBuffer();
    useTerminalTabOutputStore.getState().clearTabOutput(this.tabId);
  }

  // ---- input ----------------------------------------------------------------------------

  private input(data: string): void {
    if (!this.sessionId) return;
    this.recorder.push(data);
    writeToTerminal(this.sessionId, data).catch(ignore);
  }

  /** Overlay: the password the user typed. */
  answerPassword(password: string): void {
    if (!this.sessionId) return;
    writeToTerminal(this.sessionId, `${password}\n`).catch(ignore);
    this.answered();
  }

  /** Overlay: accept the unknown host key. */
  acceptHostKey(): void {
    if (!this.sessionId) return;
    writeToTerminal(this.sessionId, 'yes\n').catch(ignore);
    this.answered();
  }

  private answered(): void {
    this.route = { ...this.route, status: 'connecting', answeredPrompt: true };
    this.changed();
  }

  hasSelection(): boolean {
    return this.widget.getSelection() !== '';
  }

  copySelection(): void {
    const selection = this.widget.getSelection();
    if (!selection) return;
    navigator.clipboard?.writeText(selection).catch(ignore);
  }

  /** Pastes the clipboard as one write, unchanged and not recorded. */
  pasteClipboard(): void {
    const read = navigator.clipboard?.readText();
    if (!read) return;
    read
      .then((text) => {
        if (text && this.sessionId && !this.tornDown) return writeToTerminal(this.sessionId, text);
      })
      .catch(ignore);
  }

  // ---- sizing ---------------------------------------------------------------------------

  /** Fits the widget to its container and sends the size after `delay` ms when it changed. */
  fit(delay: number): void {
    if (this.tornDown) return;
    if (this.container && this.container.clientWidth > 0) this.widget.fit();
    if (!this.sessionId) return;
    this.pendingSize = { cols: this.widget.cols, rows: this.widget.rows };
    if (this.debounce !== null) clearTimeout(this.debounce);
    this.debounce = setTimeout(() => this.sendSize(), delay);
  }

  fitOnFrame(delay: number): void {
    if (this.tornDown) return;
    if (this.frame !== null) cancelAnimationFrame(this.frame);
    this.frame = requestAnimationFrame(() => {
      this.frame = null;
      this.fit(delay);
    });
  }

  private sendSize(): void {
    this.debounce = null;
    const size = this.pendingSize;
    this.pendingSize = null;
    const sessionId = this.sessionId;
    if (!size || !sessionId) return;
    if (this.lastSentSize && this.lastSentSize.cols === size.cols && this.lastSentSize.rows === size.rows) return;
    resizeTerminal(sessionId, size.cols, size.rows)
      .then(() => {
        this.lastSentSize = size;
      })
      .catch(ignore);
  }

  setColors(colors: TerminalColors): void {
    this.widget.setColors(colors);
    this.fitOnFrame(100);
  }

  // ---- teardown -------------------------------------------------------------------------

  private later(fn: () => void, delay: number): void {
    const timer = setTimeout(() => {
      this.timers.delete(timer);
      fn();
    }, delay);
    this.timers.add(timer);
  }

  private stopSession(id: string): void {
    forgetOutputAcks(id);
    stopTerminal(id).catch(ignore);
  }

  teardown(): void {
    if (this.tornDown) return;
    this.tornDown = true;
    for (const timer of this.timers) clearTimeout(timer);
    this.timers.clear();
    if (this.frame !== null) cancelAnimationFrame(this.frame);
    if (this.debounce !== null) clearTimeout(this.debounce);
    this.dropOutputBuffer();
    this.screen.drop();
    for (const cleanup of this.cleanups.splice(0)) cleanup();
    if (this.sessionId) this.stopSession(this.sessionId);
    this.sessionId = null;
    this.held = [];
    const output = useTerminalTabOutputStore.getState();
    output.clearTabSessionId(this.tabId);
    output.clearTabOutput(this.tabId);
    this.widget.dispose();
  }

  private changed(): void {
    if (!this.tornDown) this.onChange({ status: this.route.status, logs: this.logs });
  }
}
