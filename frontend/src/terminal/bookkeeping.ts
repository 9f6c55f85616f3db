import { classifyRemoteOs, needsOsProbe } from '../hosts/osMap';
import { isTelnetHost, useConnectionStore, type HostRecord, type HostRecordInput } from '../hosts/connectionStore';
import { resolve_connection_secrets } from '../keychain/resolveSecrets';
import { invoke, isDesktop } from '../shell/bridge';

export type OsHintKind = 'output' | 'command';

/**
 * What a terminal view records about its host once it is connected: the last
 * connection time and the host's operating system. One per view; `reset` at
 * every start.
 */
export class ConnectionBookkeeping {
  private connectedOnce = false;
  private detecting = false;
  private generation = 0;

  /** `current` gives the view's working copy of its host; `patched` replaces it. */
  constructor(
    private readonly current: () => HostRecord | null,
    private readonly patched: (host: HostRecord) => void,
  ) {}

  reset(): void {
    this.connectedOnce = false;
    this.detecting = false;
    this.generation++;
  }

  /** At the login marker and at the Telnet rule. */
  connected(now: number = Date.now()): void {
    if (this.connectedOnce || !this.current()) return;
    this.connectedOnce = true;
    this.patch({ lastConnected: now });
  }

  /** Output text that reached the terminal, or the OS probe's answer. */
  osHint(text: string, kind: OsHintKind): void {
    const host = this.current();
    if (!host?.id) return;
    const id = classifyRemoteOs(text);
    if (kind === 'output' && (id === 'unknown' || id === 'linux')) return;
    if (id !== host.detectedOs) this.patch({ detectedOs: id });
  }

  /** At each login marker: asks the back end which OS the host runs, when it is worth asking. */
  detectOs(): void {
    const host = this.current();
    if (!host || !needsOsProbe(host) || isTelnetHost(host) || this.detecting || !isDesktop()) return;
    this.detecting = true;
    const generation = this.generation;
    void (async () => {
      try {
        const connection = await resolve_connection_secrets(host);
        const answer = await invoke<string>('detect_remote_host_os', { connection });
        if (generation === this.generation) this.detecting = false;
        if (this.current()?.id === host.id) this.osHint(String(answer ?? ''), 'command');
      } catch {
        if (generation === this.generation) this.detecting = false;
      }
    })();
  }

  private patch(patch: HostRecordInput): void {
    const host = this.current();
    if (!host) return;
    const store = useConnectionStore.getState();
    if (host.sourceScope === 'team') store.updateSharedConnection(host.id, patch);
    else store.updateConnection(host.id, patch);
    this.patched({ ...host, ...patch } as HostRecord);
  }
}
