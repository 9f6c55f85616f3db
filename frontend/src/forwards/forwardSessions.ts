import type { HostRecord } from '../hosts/connectionStore';
import { resolve_connection_secrets } from '../hosts/resolveSecrets';
import { invoke, listen } from '../shell/bridge';
import { startForwardPayload, type PortForwardSessionInfo } from './forwardRules';
import type { PortForwardRule } from './portForwardRuleStore';

/** The forwards running in the back end. */
export function listPortForwards(): Promise<PortForwardSessionInfo[]> {
  return invoke<PortForwardSessionInfo[]>('list_port_forwards');
}

/** Starts `rule` over `host`, its secrets read from the keychain first; answers the new forward's session id. */
export async function startPortForward(rule: PortForwardRule, host: HostRecord): Promise<string> {
  const connection = await resolve_connection_secrets(host);
  return invoke<string>('start_port_forward', { payload: startForwardPayload(rule, connection) });
}

export function stopPortForward(sessionId: string): Promise<void> {
  return invoke<void>('stop_port_forward', { sessionId });
}

/**
 * Calls `onOutput` with each piece of a forward's output (`loginMarker`: the client's own
 * flagged line) and `onExit` when one ends; returns the unsubscribe.
 */
export function watchPortForwards(
  onOutput: (sessionId: string, data: string, loginMarker: boolean) => void,
  onExit: (sessionId: string) => void,
): () => void {
  const stopOutput = listen<{ sessionId: string; data: string; loginMarker?: boolean }>(
    'port-forward-output',
    ({ sessionId, data, loginMarker }) => onOutput(sessionId, data, loginMarker === true),
  );
  const stopExit = listen<{ sessionId: string }>('port-forward-exit', ({ sessionId }) => onExit(sessionId));
  return () => {
    stopOutput();
    stopExit();
  };
}
