import { isTelnetHost, type HostRecord } from '../hosts/connectionStore';
import type { ResolvedConnection } from '../hosts/resolveSecrets';
import { invoke, isDesktop, listen, RUNTIME_REQUIRED } from '../shell/bridge';

/** The back end's terminal commands and events as the views use them. */

export interface TerminalOutputEvent {
  sessionId: string;
  data: string;
  /** Set by the back end on the output that begins with the client's own login marker line. */
  loginMarker?: boolean;
}

export interface TerminalExitEvent {
  sessionId: string;
}

function requireDesktop(): void {
  if (!isDesktop()) throw RUNTIME_REQUIRED;
}

export async function startLocalTerminal(cols: number, rows: number): Promise<string> {
  requireDesktop();
  return invoke<string>('start_local_terminal', { cols, rows });
}

/** Starts a session to a saved host whose secrets have been resolved: Telnet or, otherwise, SSH. */
export async function startHostTerminal(connection: ResolvedConnection | HostRecord, cols: number, rows: number): Promise<string> {
  requireDesktop();
  const command = isTelnetHost(connection) ? 'start_telnet_terminal' : 'start_ssh_terminal';
  return invoke<string>(command, { connection, cols, rows });
}

export const writeToTerminal = (sessionId: string, data: string) => invoke<null>('write_to_terminal', { sessionId, data });

export const resizeTerminal = (sessionId: string, cols: number, rows: number) => invoke<null>('resize_terminal', { sessionId, cols, rows });

/** Ends any kind of terminal session; an unknown id is fine. */
export const stopTerminal = (sessionId: string) => invoke<null>('stop_local_terminal', { sessionId });

export const onTerminalOutput = (handler: (event: TerminalOutputEvent) => void) => listen<TerminalOutputEvent>('terminal-output', handler);

export const onTerminalExit = (handler: (event: TerminalExitEvent) => void) => listen<TerminalExitEvent>('terminal-exit', handler);

/**
 * The session's terminal got a key that signals its program and flushes the output it still
 * held: output that came before this event and is not drawn yet may be dropped.
 */
export const onTerminalInterrupt = (handler: (event: TerminalExitEvent) => void) =>
  listen<TerminalExitEvent>('terminal-interrupt', handler);

/** Records a typed command line in the history; failures are not the terminal's concern. */
export function recordTypedCommand(command: string): void {
  if (!isDesktop()) return;
  invoke('snippets_history_add', { payload: { command, snippetId: null, source: 'terminal' } }).catch(() => {});
}
