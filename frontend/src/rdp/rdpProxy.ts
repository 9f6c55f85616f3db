import { invoke } from '../shell/bridge';
import type { RdpProxyStatus } from './rdpRules';

/** The back end's local proxy of one remote-desktop session: where the client connects, and its token. */
export interface RdpProxyStart {
  sessionId: string;
  proxyAddress: string;
  authToken: string;
}

export function startRdpProxy(target: { host: string; port: number }): Promise<RdpProxyStart> {
  return invoke<RdpProxyStart>('start_rdp_proxy', { connection: { host: target.host, port: target.port } });
}

/** Stops a proxy; one already gone is no failure. */
export function stopRdpProxy(sessionId: string): void {
  invoke('stop_rdp_proxy', { sessionId }).catch(() => {});
}

/** What the proxy last failed with, when it did. */
export function rdpProxyError(sessionId: string): Promise<string | null> {
  return invoke<string | null>('get_rdp_proxy_error', { sessionId });
}

export function rdpProxyStatus(sessionId: string): Promise<RdpProxyStatus | null> {
  return invoke<RdpProxyStatus | null>('get_rdp_proxy_status', { sessionId });
}
