import { invoke as bridgeInvoke, isDesktop as bridgeIsDesktop, listen as bridgeListen } from '../shell/bridge';
import type { AgentSessionStatus } from '../terminal/agentTerminalMonitorStore';
import { AGENT_COLS, AGENT_ROWS, captureChunk, cleanTerminalText, withoutLoginMarkerLine, wrapCommand } from './agentTerminalText';
import { errorText } from '../shell/errorText';

export const RUNTIME_REQUIRED_TEXT = 'Agent terminal requires desktop runtime';
export const EXITED_TEXT = 'agent terminal exited';
export const STOPPED_TEXT = 'agent terminal was stopped';
export const NOT_READY_TEXT = 'agent terminal did not finish logging in to the host';
export const READY_WAIT_MS = 4000;
/** A command that prints no end marker in this time is interrupted (an open quote, a pager). */
export const COMMAND_LIMIT_MS = 30_000;
export const TIMED_OUT_TEXT = 'the command did not finish within 30 s and was interrupted with Ctrl+C';

/** The saved host the agent terminal opens, as far as it reads it. */
export interface AgentHost {
  id: string;
  protocol?: string;
}

export interface AgentTerminalContext {
  sessionType: 'ssh' | 'local';
  host?: AgentHost;
}

export interface AgentTerminalView {
  status: AgentSessionStatus;
  command: string | null;
  output: string;
}

export interface AgentTerminalDeps {
  isDesktop?: () => boolean;
  invoke?: <T>(cmd: string, args: Record<string, unknown>) => Promise<T>;
  listen?: <T>(event: string, handler: (payload: T) => void) => () => void;
  /** Starts a terminal for a saved host (secrets resolved by the caller's resolver). */
  startHost?: (host: AgentHost, cols: number, rows: number) => Promise<string>;
  onChange?: (view: AgentTerminalView) => void;
  readyWaitMs?: number;
  commandLimitMs?: number;
}

interface TerminalPayload {
  sessionId: string;
  data?: string;
  /** The output begins with the client's own login marker (the marker text elsewhere is the server's). */
  loginMarker?: boolean;
}

interface Pending {
  id: string;
  command: string;
  buffer: string;
  resolve: (result: { output: string; exitCode: number }) => void;
  reject: (error: string) => void;
  timer?: ReturnType<typeof setTimeout>;
}

type Held = { kind: 'output' | 'exit'; payload: TerminalPayload };

function sameContext(a: AgentTerminalContext, b: AgentTerminalContext): boolean {
  return a.sessionType === b.sessionType && (a.host?.id ?? null) === (b.host?.id ?? null);
}

function message(error: unknown, fallback: string): string {
  return errorText(error, { elseEmpty: true }) || fallback;
}

/**
 * One hidden 120×32 session beside the user's tab, into which the agent's commands
 * are written between printed begin and end markers.
 */
export class AgentTerminal {
  private readonly deps: Required<Omit<AgentTerminalDeps, 'startHost' | 'onChange'>> & Pick<AgentTerminalDeps, 'startHost' | 'onChange'>;
  private context: AgentTerminalContext;
  private sessionId: string | null = null;
  private starting: Promise<string> | null = null;
  private held: Held[] | null = null;
  private ready = false;
  private waiters: Array<(ready: boolean) => void> = [];
  private pending: Pending | null = null;
  private queue: Promise<unknown> = Promise.resolve();
  private generation = 0;
  private readonly unlisten: Array<() => void>;
  private view: AgentTerminalView = { status: 'idle', command: null, output: '' };

  constructor(context: AgentTerminalContext, deps: AgentTerminalDeps = {}) {
    this.context = context;
    this.deps = {
      isDesktop: deps.isDesktop ?? bridgeIsDesktop,
      invoke: deps.invoke ?? bridgeInvoke,
      listen: deps.listen ?? bridgeListen,
      readyWaitMs: deps.readyWaitMs ?? READY_WAIT_MS,
      commandLimitMs: deps.commandLimitMs ?? COMMAND_LIMIT_MS,
      startHost: deps.startHost,
      onChange: deps.onChange,
    };
    // Subscribed before any start, so no event of a new session is missed.
    this.unlisten = [
      this.deps.listen<TerminalPayload>('terminal-output', (payload) => this.receive({ kind: 'output', payload })),
      this.deps.listen<TerminalPayload>('terminal-exit', (payload) => this.receive({ kind: 'exit', payload })),
    ];
  }

  get state(): AgentTerminalView {
    return this.view;
  }

  private update(change: Partial<AgentTerminalView>): void {
    this.view = { ...this.view, ...change };
    this.deps.onChange?.(this.view);
  }

  private get savedSshHost(): boolean {
    const host = this.context.host;
    return this.context.sessionType === 'ssh' && host !== undefined && host.protocol !== 'telnet';
  }

  private releaseWaiters(ready: boolean): void {
    const waiters = this.waiters;
    this.waiters = [];
    for (const waiter of waiters) waiter(ready);
  }

  private markReady(): void {
    if (this.ready) return;
    this.ready = true;
    this.update({ status: 'ready' });
    this.releaseWaiters(true);
  }

  private waitReady(): Promise<boolean> {
    if (this.ready || !this.savedSshHost) return Promise.resolve(true);
    return new Promise((resolve) => {
      const timer = setTimeout(() => {
        this.waiters = this.waiters.filter((waiter) => waiter !== settle);
        resolve(this.ready);
      }, this.deps.readyWaitMs);
      const settle = (ready: boolean) => {
        clearTimeout(timer);
        resolve(ready);
      };
      this.waiters.push(settle);
    });
  }

  private receive(event: Held): void {
    if (this.held) {
      this.held.push(event);
      return;
    }
    this.handle(event);
  }

  private handle({ kind, payload }: Held): void {
    if (this.sessionId === null || payload.sessionId !== this.sessionId) return;
    if (kind === 'exit') {
      this.sessionId = null;
      this.ready = false;
      this.releaseWaiters(false);
      this.update({ status: 'idle' });
      this.failPending(EXITED_TEXT);
      return;
    }
    const login = payload.loginMarker === true;
    const rest = cleanTerminalText(login ? withoutLoginMarkerLine(payload.data ?? '') : (payload.data ?? ''));
    if (!this.ready && (login || !this.savedSshHost)) this.markReady();
    const pending = this.pending;
    if (!pending) return;
    const step = captureChunk(pending.buffer, rest, pending.id, pending.command);
    if (step.done) {
      this.pending = null;
      clearTimeout(pending.timer);
      this.update({ output: step.output });
      pending.resolve({ output: step.output, exitCode: step.exitCode });
    } else {
      pending.buffer = step.buffer;
      if (step.liveOutput !== undefined && step.liveOutput !== this.view.output) this.update({ output: step.liveOutput });
    }
  }

  private failPending(error: string): void {
    const pending = this.pending;
    this.pending = null;
    if (pending) clearTimeout(pending.timer);
    pending?.reject(error);
  }

  private async startSession(): Promise<string> {
    const generation = this.generation;
    const host = this.context.host;
    this.releaseWaiters(false);
    this.ready = false;
    this.update({ status: 'starting' });
    this.held = [];
    let id: string;
    try {
      id =
        this.context.sessionType === 'ssh' && host
          ? await this.startHostSession(host)
          : await this.deps.invoke<string>('start_local_terminal', { cols: AGENT_COLS, rows: AGENT_ROWS });
    } catch (error) {
      this.held = null;
      if (generation === this.generation) {
        this.releaseWaiters(false);
        this.update({ status: 'failed' });
      }
      throw message(error, 'failed to start agent terminal');
    }
    const held = this.held ?? [];
    this.held = null;
    if (generation !== this.generation) {
      void this.deps.invoke('stop_local_terminal', { sessionId: id }).catch(() => {});
      throw STOPPED_TEXT;
    }
    this.sessionId = id;
    if (!this.savedSshHost) this.markReady();
    for (const event of held) this.handle(event);
    if (this.sessionId !== id) throw EXITED_TEXT;
    if (!(await this.waitReady())) {
      if (generation !== this.generation || this.sessionId !== id) throw this.sessionId === null ? EXITED_TEXT : STOPPED_TEXT;
      // Still at a login prompt: typing the wrapper there would answer it.
      this.sessionId = null;
      void this.deps.invoke('stop_local_terminal', { sessionId: id }).catch(() => {});
      this.update({ status: 'failed' });
      throw NOT_READY_TEXT;
    }
    return id;
  }

  private startHostSession(host: AgentHost): Promise<string> {
    if (this.deps.startHost) return this.deps.startHost(host, AGENT_COLS, AGENT_ROWS);
    const command = host.protocol === 'telnet' ? 'start_telnet_terminal' : 'start_ssh_terminal';
    return this.deps.invoke<string>(command, { connection: host, cols: AGENT_COLS, rows: AGENT_ROWS });
  }

  /** The session id, starting the session when there is none. */
  async obtain(): Promise<string> {
    if (!this.deps.isDesktop()) throw RUNTIME_REQUIRED_TEXT;
    if (this.sessionId !== null) {
      const id = this.sessionId;
      await this.waitReady();
      return id;
    }
    // A run that arrives during a start uses the session that start gives.
    if (!this.starting) {
      const start: Promise<string> = this.startSession().finally(() => {
        if (this.starting === start) this.starting = null;
      });
      this.starting = start;
    }
    return this.starting;
  }

  /** Runs one command; commands of this terminal run one after another. */
  run(command: string, id: string): Promise<{ output: string; exitCode: number }> {
    const result = this.queue.then(() => this.runNow(command, id));
    this.queue = result.catch(() => {});
    return result;
  }

  private async runNow(command: string, id: string): Promise<{ output: string; exitCode: number }> {
    const generation = this.generation;
    const sessionId = await this.obtain();
    if (generation !== this.generation) throw STOPPED_TEXT;
    this.update({ command: command.trim(), output: '' });
    const result = new Promise<{ output: string; exitCode: number }>((resolve, reject) => {
      this.pending = { id, command: command.trim(), buffer: '', resolve, reject };
    });
    try {
      await this.deps.invoke('write_to_terminal', { sessionId, data: wrapCommand(command, id) });
    } catch (error) {
      this.pending = null;
      throw message(error, 'failed to write to agent terminal');
    }
    const pending = this.pending;
    if (pending && pending.id === id) {
      pending.timer = setTimeout(() => {
        if (this.pending !== pending) return;
        // Ctrl+C ends what waits (the rest of a quote, a prompt), so the next command runs.
        void this.deps.invoke('write_to_terminal', { sessionId, data: '\x03' }).catch(() => {});
        this.failPending(TIMED_OUT_TEXT);
      }, this.deps.commandLimitMs);
    }
    return result;
  }

  /** A new place (another host or session type) ends the session; the next run starts one there. */
  setContext(context: AgentTerminalContext): void {
    const changed = !sameContext(this.context, context);
    this.context = context;
    if (!changed) return;
    this.update({ command: null, output: '' });
    this.stop();
  }

  /** Ends the session; a command still waiting fails. */
  stop(): void {
    this.generation += 1;
    this.starting = null;
    this.failPending(STOPPED_TEXT);
    this.releaseWaiters(false);
    this.ready = false;
    const id = this.sessionId;
    this.sessionId = null;
    if (id !== null) void this.deps.invoke('stop_local_terminal', { sessionId: id }).catch(() => {});
    if (this.view.status !== 'idle') this.update({ status: 'idle' });
  }

  dispose(): void {
    this.stop();
    for (const unlisten of this.unlisten) unlisten();
  }
}
