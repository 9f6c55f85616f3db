import { useEffect, useState } from 'react';
import { isTelnetHost, type HostRecord } from '../hosts/connectionStore';
import { resolve_connection_secrets } from '../hosts/resolveSecrets';
import { initialRouteState, routeOutput, storedAnswerCount, storedPasswordPrompts, type RouteState } from './outputRules';
import { cleanProbeOutput, emptySnapshot, extractAnswer, METRICS_COMMAND, parseMetrics, type HostMetricsSnapshot } from './hostMetrics';
import {
  onTerminalExit,
  onTerminalOutput,
  startHostTerminal,
  stopTerminal,
  writeToTerminal,
  type TerminalOutputEvent,
} from './terminalCommands';
import { errorText } from '../shell/errorText';

export type ProbeStatus = 'idle' | 'connecting' | 'ready' | 'error';

export interface ProbeState {
  snapshot: HostMetricsSnapshot;
  status: ProbeStatus;
  error: string | null;
}

export const FIRST_REQUEST_DELAY = 120;
export const REQUEST_TIMEOUT = 8000;
export const POLL_INTERVAL = 5000;

/**
 * Polls a host's load through a hidden 80 x 24 terminal session of its own:
 * types the probe command, waits for the marked answer, parses it, and again
 * 5 seconds later. One request at a time.
 */
export class HostMetricsProbe {
  private state: ProbeState = { snapshot: emptySnapshot(), status: 'idle', error: null };
  private sessionId: string | null = null;
  private starting = false;
  private held: TerminalOutputEvent[] = [];
  private ready = false;
  private inFlight = false;
  private buffer = '';
  private pollTimer: ReturnType<typeof setTimeout> | null = null;
  private requestTimer: ReturnType<typeof setTimeout> | null = null;
  private unsubscribe: (() => void)[] = [];
  private tornDown = false;
  // The login as the tab's overlay would see it: a prompt nobody answers or a failure ends the probe.
  private route: RouteState = initialRouteState(true);

  constructor(
    private readonly host: HostRecord,
    private readonly onChange: (state: ProbeState) => void,
  ) {}

  async start(): Promise<void> {
    this.set({ status: 'connecting', error: null, snapshot: emptySnapshot() });
    this.unsubscribe.push(onTerminalOutput((event) => this.output(event)));
    this.unsubscribe.push(
      onTerminalExit((event) => {
        if (event.sessionId === this.sessionId) this.exited();
      }),
    );
    this.starting = true;
    let id: string;
    try {
      const connection = await resolve_connection_secrets(this.host);
      id = await startHostTerminal(connection, 80, 24);
    } catch (reason) {
      this.starting = false;
      this.held = [];
      if (!this.tornDown) this.set({ status: 'error', error: errorText(reason) });
      return;
    }
    this.starting = false;
    if (this.tornDown) {
      stopTerminal(id).catch(() => {});
      return;
    }
    this.sessionId = id;
    const held = this.held;
    this.held = [];
    for (const event of held) this.output(event);
  }

  private output(event: TerminalOutputEvent): void {
    if (this.tornDown) return;
    if (this.sessionId === null || event.sessionId !== this.sessionId) {
      if (this.starting) this.held.push(event);
      return;
    }
    const clean = cleanProbeOutput(event.data);
    if (!this.ready) {
      // Only the back end's flag: the marker text in the output may be the server's own.
      if (event.loginMarker !== true) {
        this.watchLogin(event.data);
        return;
      }
      this.ready = true;
      this.set({ status: 'ready' });
      this.schedule(FIRST_REQUEST_DELAY);
      return;
    }
    if (!this.inFlight) return;
    const found = extractAnswer(this.buffer + clean);
    if (found.kind === 'wait') {
      this.buffer = found.buffer;
      return;
    }
    const snapshot = parseMetrics(found.body);
    if (snapshot) this.set({ snapshot, status: 'ready', error: null });
    else this.set({ error: 'metrics parse failed' });
    this.buffer = '';
    this.clearRequestTimer();
    this.inFlight = false;
    this.schedule(POLL_INTERVAL);
  }

  private watchLogin(data: string): void {
    const host = this.host;
    const facts = { telnet: isTelnetHost(host), storedAnswers: storedAnswerCount(host), storedPrompts: storedPasswordPrompts(host) };
    const result = routeOutput(this.route, facts, data);
    this.route = result.state;
    const why =
      result.state.status === 'prompt_password'
        ? 'the login asks for a password (the stored one was refused, or none is stored)'
        : result.state.status === 'prompt_host_key'
          ? 'the host key is not trusted yet; connect once in a terminal tab to accept it'
          : result.state.status === 'failed'
            ? (result.overlayLines.at(-1) ?? 'the login failed')
            : null;
    if (why === null) return;
    const sessionId = this.sessionId;
    this.sessionId = null;
    if (sessionId) stopTerminal(sessionId).catch(() => {});
    this.set({ status: 'error', error: `the host's figures cannot be read: ${why}`, snapshot: emptySnapshot() });
  }

  private schedule(delay: number): void {
    if (this.pollTimer !== null) clearTimeout(this.pollTimer);
    this.pollTimer = setTimeout(() => {
      this.pollTimer = null;
      this.request();
    }, delay);
  }

  private request(): void {
    const sessionId = this.sessionId;
    if (this.tornDown || !sessionId || this.inFlight) return;
    this.inFlight = true;
    this.buffer = '';
    this.requestTimer = setTimeout(() => {
      this.requestTimer = null;
      this.inFlight = false;
      this.buffer = '';
      this.set({ error: 'metrics request timed out' });
      this.schedule(POLL_INTERVAL);
    }, REQUEST_TIMEOUT);
    writeToTerminal(sessionId, METRICS_COMMAND).catch((reason) => {
      if (this.tornDown) return;
      this.clearRequestTimer();
      this.inFlight = false;
      this.set({ status: 'error', error: errorText(reason) });
    });
  }

  private exited(): void {
    this.sessionId = null;
    this.clearRequestTimer();
    this.ready = false;
    this.inFlight = false;
    if (!this.tornDown) this.set({ status: 'error', error: 'metrics session exited' });
  }

  private clearRequestTimer(): void {
    if (this.requestTimer !== null) clearTimeout(this.requestTimer);
    this.requestTimer = null;
  }

  teardown(): void {
    this.tornDown = true;
    if (this.pollTimer !== null) clearTimeout(this.pollTimer);
    this.pollTimer = null;
    this.clearRequestTimer();
    for (const unsubscribe of this.unsubscribe.splice(0)) unsubscribe();
    const sessionId = this.sessionId;
    this.sessionId = null;
    this.ready = false;
    this.inFlight = false;
    this.buffer = '';
    this.held = [];
    if (sessionId) stopTerminal(sessionId).catch(() => {});
  }

  private set(patch: Partial<ProbeState>): void {
    this.state = { ...this.state, ...patch };
    if (!this.tornDown) this.onChange(this.state);
  }
}

export interface HostMetricsView extends ProbeState {
  label: string;
}

/** The probe for a host while `active`; it starts over when the host's address or login changes. */
export function useHostMetricsProbe(connection: HostRecord | null | undefined, active: boolean): HostMetricsView {
  const [state, setState] = useState<ProbeState>({ snapshot: emptySnapshot(), status: 'idle', error: null });
  const latest = useLatest(connection);
  const id = connection?.id;
  const username = connection?.username;
  const address = connection?.host;
  const port = connection?.port;
  useEffect(() => {
    const host = latest.current;
    if (!active || !host) {
      setState({ snapshot: emptySnapshot(), status: 'idle', error: null });
      return;
    }
    const probe = new HostMetricsProbe(host, setState);
    void probe.start();
    return () => probe.teardown();
  }, [active, id, username, address, port, latest]);
  return { ...state, label: connection ? `${connection.username}@${connection.host}` : '' };
}

function useLatest<T>(value: T): { current: T } {
  const [ref] = useState(() => ({ current: value }));
  ref.current = value;
  return ref;
}
