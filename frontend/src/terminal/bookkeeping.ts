import { classifyRemoteOs, needsOsProbe } from '../hosts/osMap';
import { isTelnetHost, useConnectionStore, type HostRecord, type HostRecordInput } from '../hosts/connectionStore';
import { resolve_connection_secrets } from '../hosts/resolveSecrets';
import { invoke, isDesktop } from '../shell/bridge';
import { useAuthSessionStore } from '../account/authSessionStore';
import { localDeviceName, recordConnectionActivity } from '../logs/localConnectionLogStore';
import { patchTeamHost } from '../hosts/teamHosts';

export type OsHintKind = 'output' | 'command';

/**
 * What a terminal view records about its host once it is connected: the last
 * connection time and the host's operating system. One per view; `reset` at
 * every start.
 */
export class ConnectionBookkeeping {
  private connectedOnce = false;
  private activityLogged = false;
  private detecting = false;
  private generation = 0;

  /** `current` gives the view's working copy of its host; `patched` replaces it. */
  constructor(
    private readonly current: () => HostRecord | null,
    private readonly patched: (host: HostRecord) => void,
  ) {}

  reset(): void {
    this.connectedOnce = false;
    this.activityLogged = false;
    this.detecting = false;
    this.generation++;
  }

  /** At the login marker and at the Telnet rule. */
  connected(now: number = Date.now()): void {
    if (!this.current()) return;
    if (!this.connectedOnce) {
      this.connectedOnce = true;
      this.patch({ lastConnected: now });
    }
    this.recordActivity();
  }

  /** One log entry per start, and only while signed in (not even a local one otherwise). */
  private recordActivity(): void {
    const host = this.current();
    const token = useAuthSessionStore.getState().accessToken;
    if (this.activityLogged || !host || !token) return;
    this.activityLogged = true;
    recordConnectionActivity(token, {
      ...(host.sourceScope === 'team' && host.teamId ? { team_id: host.teamId } : {}),
      action: 'connected',
      session_type: isTelnetHost(host) ? 'host' : 'ssh',
      connection_name: host.name,
      connection_host: host.host,
      connection_port: host.port,
      connection_username: host.username,
      device_name: localDeviceName(),
    });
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
    if (host.sourceScope === 'team') {
      // The team's list is written whole; the service's answer becomes the working copy.
      const upload = patchTeamHost(host, patch);
      this.patched({ ...host, ...patch } as HostRecord);
      void upload.then((stored) => {
        if (stored && this.current()?.id === stored.id) this.patched(stored);
      });
      return;
    }
    useConnectionStore.getState().updateConnection(host.id, patch);
    this.patched({ ...host, ...patch } as HostRecord);
  }
}
