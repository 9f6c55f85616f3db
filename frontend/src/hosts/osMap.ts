export type OsId =
  'debian' | 'ubuntu' | 'centos' | 'fedora' | 'rhel' | 'rocky' | 'almalinux' | 'arch' | 'alpine' | 'opensuse' | 'linux' | 'unknown';

export interface OsEntry {
  /** Name of the distribution's logo; none for "linux" and "unknown". */
  logo?: string;
  color: string;
}

export const OS_TABLE: Readonly<Record<OsId, OsEntry>> = {
  debian: { logo: 'Debian', color: '#A81D33' },
  ubuntu: { logo: 'Ubuntu', color: '#E95420' },
  centos: { logo: 'CentOS', color: '#262577' },
  fedora: { logo: 'Fedora', color: '#51A2DA' },
  rhel: { logo: 'Red Hat', color: '#EE0000' },
  rocky: { logo: 'Rocky Linux', color: '#10B981' },
  almalinux: { logo: 'AlmaLinux', color: '#000000' },
  arch: { logo: 'Arch Linux', color: '#1793D1' },
  alpine: { logo: 'Alpine Linux', color: '#0D597F' },
  opensuse: { logo: 'openSUSE', color: '#73BA25' },
  linux: { color: '#3b82f6' },
  unknown: { color: '#64748b' },
};

const UNKNOWN_COLOR = '#64748b';
const RDP_COLOR = '#0078d4';

/** The fields of a saved host that decide how it is drawn. */
export interface HostVisualSource {
  protocol?: string;
  detectedOs?: string;
  color?: string;
}

export interface HostVisual {
  id: string;
  accent: string;
  background: string;
  foreground: string;
}

export type HostIcon = { kind: 'windows' } | { kind: 'logo'; os: OsId } | { kind: 'server' };

function isOsId(id: string): id is OsId {
  return Object.hasOwn(OS_TABLE, id);
}

/** The OS id named by a text, or undefined. */
export function matchOsText(text: string): OsId | undefined {
  const tokens = new Set(
    text
      .toLowerCase()
      .split(/[^a-z0-9.+-]+/)
      .filter(Boolean),
  );
  const has = (token: string) => tokens.has(token);
  if (has('ubuntu')) return 'ubuntu';
  if (has('debian')) return 'debian';
  if (has('rocky')) return 'rocky';
  if (has('almalinux') || (has('alma') && has('linux'))) return 'almalinux';
  if (has('centos')) return 'centos';
  if (has('fedora')) return 'fedora';
  if (has('rhel') || (has('red') && has('hat')) || has('redhat')) return 'rhel';
  if (has('opensuse') || has('suse')) return 'opensuse';
  if (has('arch') || has('manjaro')) return 'arch';
  if (has('alpine')) return 'alpine';
  if (has('linux')) return 'linux';
  return undefined;
}

/** Turns the OS probe's "<ID>|<ID_LIKE>" answer (or terminal output) into an id. */
export function classifyRemoteOs(answer: string): OsId {
  const text = answer
    .toLowerCase()
    .replace(/[\r\n=]/g, ' ')
    .trim();
  const parts = text.split('|');
  const first = parts[0];
  const second = parts.length > 1 ? parts[1] : '';
  return matchOsText(first) ?? matchOsText(second) ?? matchOsText(text) ?? 'unknown';
}

/** A host is probed again while its system is unknown or may be a CentOS look-alike. */
export function needsOsProbe(host: HostVisualSource): boolean {
  return host.detectedOs === undefined || host.detectedOs === '' || host.detectedOs === 'unknown' || host.detectedOs === 'centos';
}

export function hostVisual(host: HostVisualSource): HostVisual {
  if (host.protocol === 'rdp') {
    return { id: host.detectedOs || 'unknown', accent: RDP_COLOR, background: RDP_COLOR, foreground: '#ffffff' };
  }
  const id = host.detectedOs || 'unknown';
  let accent: string;
  if (id === 'unknown') accent = host.color || UNKNOWN_COLOR;
  else if (isOsId(id)) accent = OS_TABLE[id].color;
  else accent = UNKNOWN_COLOR;
  return { id, accent, background: accent, foreground: '#ffffff' };
}

export function hostIcon(host: HostVisualSource): HostIcon {
  if (host.protocol === 'rdp') return { kind: 'windows' };
  const id = host.detectedOs || 'unknown';
  if (isOsId(id) && OS_TABLE[id].logo) return { kind: 'logo', os: id };
  return { kind: 'server' };
}
