// Which hosts the file pane offers, which one is selected, and what connect_sftp receives.
import { isSshHost, type HostRecord } from '../hosts/connectionStore';
import type { ResolvedConnection } from '../hosts/resolveSecrets';

export function sftpHosts(personal: readonly HostRecord[], team: readonly HostRecord[]): HostRecord[] {
  return [...personal, ...team].filter(isSshHost);
}

function searchText(host: HostRecord): string {
  const groups = host.groups && host.groups.length > 0 ? host.groups : host.group ? [host.group] : [];
  return [host.name, host.host, host.username, ...groups, ...(host.tags ?? [])]
    .filter((part) => typeof part === 'string' && part !== '')
    .join(' ')
    .toLowerCase();
}

export function filterHosts(hosts: readonly HostRecord[], query: string): HostRecord[] {
  const needle = query.toLowerCase().trim();
  if (needle === '') return [...hosts];
  return hosts.filter((host) => searchText(host).includes(needle));
}

/** The selected host after a change of the list: fixed wins, a vanished one falls back to the first. */
export function validSelectedHost(
  hosts: readonly HostRecord[],
  selected: string | null,
  fixed: string | undefined,
  localMode: boolean,
): string | null {
  if (localMode) return null;
  if (fixed) return fixed;
  if (selected && hosts.some((host) => host.id === selected)) return selected;
  return hosts[0]?.id ?? null;
}

/** A password host without a stored or shared password must be given one by hand. */
export function needsTypedPassword(host: HostRecord | undefined): boolean {
  return host !== undefined && host.authMethod === 'password' && !host.passwordRef && !host.sharedPassword;
}

/** The `connection` of connect_sftp: a typed password wins; key text wins over the key path. */
export function sftpConnection(resolved: ResolvedConnection, record: HostRecord, typedPassword: string): Record<string, unknown> {
  const connection: Record<string, unknown> = { ...resolved };
  const password = typedPassword !== '' ? typedPassword : resolved.password;
  if (password) connection.password = password;
  else delete connection.password;
  const privateKey = resolved.privateKeySecret || record.privateKey;
  if (privateKey) connection.privateKey = privateKey;
  else delete connection.privateKey;
  return connection;
}
