import { hostProtocol, isSshHost, type HostRecord } from '../hosts/connectionStore';
import type { MessageKey } from '../shell/i18n';
import type { PortForwardRule } from './portForwardRuleStore';

/** A running forward as the back end lists it. */
export interface PortForwardSessionInfo {
  sessionId: string;
  name: string;
  connectionHost: string;
  connectionPort: number;
  connectionUsername: string;
  kind: string;
  bindHost: string;
  bindPort: number;
  targetHost?: string | null;
  targetPort?: number | null;
  startedAt: number;
}

export const OUTPUT_LINES_KEPT = 200;
export const OUTPUT_LINES_SHOWN = 12;

/** A session's lines after one output chunk: split at line feeds, right-trimmed, empty ones dropped, last 200 kept. */
export function appendOutputLines(lines: readonly string[], data: string, limit = OUTPUT_LINES_KEPT): string[] {
  const added = data
    .split('\n')
    .map((line) => line.trimEnd())
    .filter((line) => line !== '');
  if (added.length === 0) return lines as string[];
  const next = [...lines, ...added];
  return next.length > limit ? next.slice(next.length - limit) : next;
}

/** What the client prints once it has logged in with its forward in place (its LocalCommand). */
export const FORWARD_READY_LINE = 'vorla-forward-ready';
const READY_LINE = new RegExp(`^${FORWARD_READY_LINE}\\r?\\n?`);

/** One running forward's output as its card shows it. */
export interface ForwardOutput {
  lines: string[];
  /** The client has logged in and set up the forward. */
  ready: boolean;
  /**
   * The last line printed since the login (all lines count until the forward is in place): why
   * the client ended, when it ends on its own. Null when it has said nothing since.
   */
  lastWords: string | null;
}

/**
 * `current` with one "port-forward-output" event added. `loginMarker`: the back end flagged
 * the event as beginning with the client's own ready line, which is not shown; the same text
 * anywhere else is the server's, shown and counting for nothing.
 */
export function addForwardOutput(current: ForwardOutput | undefined, data: string, loginMarker = false): ForwardOutput {
  const before = current ?? { lines: [], ready: false, lastWords: null };
  const shown = loginMarker ? data.replace(READY_LINE, '') : data;
  // Once the forward is in place, what came before it (the login) says nothing about its end.
  const said = appendOutputLines([], shown);
  return {
    lines: appendOutputLines(before.lines, shown),
    ready: before.ready || loginMarker,
    lastWords: said.length > 0 ? said[said.length - 1] : loginMarker ? null : before.lastWords,
  };
}

/** A port field's text as a number; anything that is not a number, or empty, is 0. */
export function parsePortInput(text: string): number {
  if (text.trim() === '') return 0;
  const value = Number(text);
  return Number.isFinite(value) ? value : 0;
}

function port(value: unknown): number {
  return typeof value === 'number' && Number.isFinite(value) ? value : 0;
}

export interface StartForwardPayload<C> {
  name: string;
  connection: C;
  forward: { kind: string; bindHost: string; bindPort: number; targetHost: string; targetPort: number };
}

/** The `payload` of `start_port_forward`: the rule's forward, a missing or non-number port sent as 0. */
export function startForwardPayload<C>(rule: PortForwardRule, connection: C): StartForwardPayload<C> {
  return {
    name: rule.name,
    connection,
    forward: {
      kind: rule.kind,
      bindHost: rule.bindHost ?? '',
      bindPort: port(rule.bindPort),
      targetHost: rule.targetHost ?? '',
      targetPort: port(rule.targetPort),
    },
  };
}

const KIND_KEYS: Record<string, MessageKey> = {
  local: 'portForwarding.kind.local',
  remote: 'portForwarding.kind.remote',
  dynamic: 'portForwarding.kind.dynamic',
};

/** The label of a kind: its message, or the kind text itself for an unknown one. */
export function kindLabel(kind: string, t: (key: MessageKey) => string): string {
  return Object.hasOwn(KIND_KEYS, kind) ? t(KIND_KEYS[kind]) : kind;
}

interface ForwardShape {
  kind: string;
  bindHost: string;
  bindPort: number;
  targetHost?: string | null;
  targetPort?: number | null;
}

export function forwardSummary(forward: ForwardShape): string {
  const bind = `${forward.bindHost}:${forward.bindPort}`;
  if (forward.kind === 'dynamic') return `${bind} (SOCKS)`;
  return `${bind} → ${forward.targetHost ?? ''}:${forward.targetPort ?? ''}`;
}

/** A running forward's card title: its name, else user@host. */
export function activeForwardTitle(info: PortForwardSessionInfo): string {
  // The back end lists a forward started without a name with a null name.
  const name = typeof info.name === 'string' ? info.name.trim() : '';
  return name !== '' ? name : `${info.connectionUsername}@${info.connectionHost}`;
}

/** The SSH hosts a rule can use, personal and team, by name in the user's locale. */
export function offeredHosts(hosts: readonly HostRecord[]): HostRecord[] {
  return hosts.filter(isSshHost).sort((a, b) => a.name.localeCompare(b.name));
}

/** The line under a host's name: "[team · ]protocol · user@host:port". */
export function hostLine(host: HostRecord, teamFallback: string): string {
  const team = host.sourceScope === 'team' ? `${host.teamName || teamFallback} · ` : '';
  return `${team}${hostProtocol(host)} · ${host.username}@${host.host}:${host.port}`;
}
