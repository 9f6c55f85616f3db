import type { HostRecord } from '../hosts/connectionStore';
import { removeLoginMarker, stripCsi } from './terminalText';

export type ConnectionStatus = 'connecting' | 'connected' | 'prompt_password' | 'prompt_host_key' | 'failed';

/** What a view knows of its connection while routing output. */
export interface RouteState {
  status: ConnectionStatus;
  /** The view has been connected since its last start. */
  connectedSinceStart: boolean;
  /** The user answered a prompt in the overlay since the view was last connected. */
  answeredPrompt: boolean;
  /** "password:" prompts seen since the start. */
  passwordPrompts: number;
  /** Indexes of the host's stored passwords the back end has typed at their prompts. */
  answeredStored: number[];
}

export interface RouteHost {
  telnet: boolean;
  /** Telnet: how many "password:" prompts the back end answers by itself. */
  storedAnswers: number;
  /** SSH: for each stored password, in the back end's order, the prompts it answers. */
  storedPrompts: string[][];
}

export interface RouteResult {
  state: RouteState;
  /** Lines for the connect overlay's log. */
  overlayLines: string[];
  /** Text for the terminal widget ('' for none). */
  write: string;
  /** Text for the tab's output buffer ('' for none). */
  append: string;
  /** Text for the OS hint of the bookkeeping, or null. */
  osHint: string | null;
  /** The login marker arrived: bookkeeping, OS detection and the start-up command follow. */
  loginMarker: boolean;
  /** A Telnet view became connected by its output: bookkeeping follows. */
  telnetConnected: boolean;
}

export function initialRouteState(hasHost: boolean): RouteState {
  return {
    status: hasHost ? 'connecting' : 'connected',
    connectedSinceStart: false,
    answeredPrompt: false,
    passwordPrompts: 0,
    answeredStored: [],
  };
}

/** How many "password:" prompts the back end answers by itself for this host. */
export function storedAnswerCount(host: Pick<HostRecord, 'authMethod' | 'passwordRef' | 'sharedPassword' | 'proxy'>): number {
  let count = 0;
  if (host.authMethod === 'password' && (host.passwordRef || host.sharedPassword)) count++;
  const proxy = host.proxy;
  if (proxy && (proxy.type ?? 'ssh') === 'ssh' && (proxy.passwordRef || proxy.sharedPassword)) count++;
  return count;
}

/** The prompts OpenSSH prints for `user`'s password on `host`, lower-cased, as the back end matches them. */
export function opensshPasswordPrompts(user: string, host: string): string[] {
  const who = `${user}@${host}`.toLowerCase();
  return [`${who}'s password:`, `(${who}) password:`];
}

/**
 * The prompts the back end answers with a stored password, in its order: the jump host's
 * (user and address as given), then the host's (its host key alias behind an HTTP or SOCKS
 * proxy). Each answers once, and only where it ends a chunk.
 */
export function storedPasswordPrompts(
  host: Pick<HostRecord, 'authMethod' | 'passwordRef' | 'sharedPassword' | 'proxy' | 'host' | 'port' | 'username'>,
): string[][] {
  const prompts: string[][] = [];
  const proxy = host.proxy;
  const jump = proxy && (proxy.type ?? 'ssh') === 'ssh';
  if (jump && (proxy.passwordRef || proxy.sharedPassword)) prompts.push(opensshPasswordPrompts((proxy.username ?? '').trim(), proxy.host));
  if (host.authMethod === 'password' && (host.passwordRef || host.sharedPassword)) {
    const bridged = proxy && !jump;
    const alias = bridged && host.port !== 22 ? `[${host.host}]:${host.port}` : host.host;
    prompts.push(opensshPasswordPrompts(host.username, alias));
  }
  return prompts;
}

const FAILURE_PHRASES = [
  'connection refused',
  'operation timed out',
  'timed out',
  'permission denied (publickey',
  'could not resolve hostname',
  'no route to host',
  'connection closed by',
];

function noResult(state: RouteState): RouteResult {
  return { state, overlayLines: [], write: '', append: '', osHint: null, loginMarker: false, telnetConnected: false };
}

/**
 * Routes one output chunk of the view's own session. `host` is null for a local
 * shell. While the login is not complete the output goes to the overlay's log
 * and only the login marker (or, for Telnet, the first harmless output) lets it
 * through to the terminal. `loginMarker`: the back end flagged this chunk as the
 * one that begins with the client's own marker line; the marker text in any other
 * chunk is the server's and counts for nothing.
 */
export function routeOutput(state: RouteState, host: RouteHost | null, chunk: string, loginMarker = false): RouteResult {
  const raw = loginMarker ? removeLoginMarker(chunk) : chunk;
  const clean = stripCsi(raw);

  if (!host || state.status === 'connected') {
    const result = noResult(state);
    if (raw !== '') {
      result.write = raw;
      result.append = clean;
      if (host) result.osHint = clean;
    }
    return result;
  }

  const lower = clean.toLowerCase();
  const result = noResult({ ...state });
  result.overlayLines = clean
    .split('\n')
    .map((line) => line.trim())
    .filter((line) => line !== '');

  if (loginMarker) {
    result.state.status = 'connected';
    result.state.connectedSinceStart = true;
    result.state.answeredPrompt = false;
    result.loginMarker = true;
    if (raw !== '') {
      result.write = raw;
      result.append = clean;
      result.osHint = clean;
    }
    return result;
  }

  // A Telnet session prints no marker: its first harmless output means it is logged in, and
  // so does the first output after the user answered a prompt in the overlay.
  if (
    host.telnet &&
    (!state.connectedSinceStart || state.answeredPrompt) &&
    lower.trim() !== '' &&
    !lower.includes('connection refused') &&
    !lower.includes('operation timed out')
  ) {
    result.state.status = 'connected';
    result.state.connectedSinceStart = true;
    result.state.answeredPrompt = false;
    result.telnetConnected = true;
    if (raw !== '') {
      result.write = raw;
      result.append = clean;
    }
    result.osHint = clean;
  }

  // A prompt ends its chunk: a banner line that mentions a password does not ask for one (the
  // back end answers Telnet's prompts by the same rule).
  const end = lower.replace(/[ \t]+$/, '');
  if (end.endsWith('password:')) {
    result.state.passwordPrompts += 1;
    if (host.telnet) {
      if (result.state.passwordPrompts > host.storedAnswers) result.state.status = 'prompt_password';
    } else {
      const stored = host.storedPrompts.findIndex(
        (forms, index) => !state.answeredStored.includes(index) && forms.some((form) => end.endsWith(form)),
      );
      if (stored >= 0) result.state.answeredStored = [...state.answeredStored, stored];
      else result.state.status = 'prompt_password';
    }
  } else if (lower.includes('continue connecting') || lower.includes('(yes/no')) {
    result.state.status = 'prompt_host_key';
  } else if (FAILURE_PHRASES.some((phrase) => lower.includes(phrase))) {
    result.state.status = 'failed';
  }
  return result;
}

/** The session ended: a view whose login never completed has failed. */
export function statusAfterExit(status: ConnectionStatus, hasHost: boolean): ConnectionStatus {
  return hasHost && status !== 'connected' ? 'failed' : status;
}
