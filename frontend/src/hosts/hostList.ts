import { hostVisual } from './osMap';
import type { HostRecord } from './connectionStore';
import type { TabRecord } from '../shell/tabStore';

export type HostScope = 'all' | 'personal' | 'team';
export type HostSort = 'default' | 'recent' | 'newest' | 'name';

/** Hosts without a group count here; the bucket is never drawn. */
export const UNCATEGORIZED = 'Uncategorized';

/** A text's syllables without tone marks, one element per syllable or character run. */
export type ToSyllables = (text: string) => string[];

export interface SearchOptions {
  /** Only given while the interface language is Simplified Chinese. */
  pinyin?: ToSyllables;
}

const HAN = /[\u3400-\u9fff]/;

/** One text against the lower-cased query; pinyin only where it is asked for and the text holds Han characters. */
export function matchesText(text: string | undefined, q: string, usePinyin: boolean, options: SearchOptions = {}): boolean {
  if (!text) return false;
  if (text.toLowerCase().includes(q)) return true;
  if (!usePinyin || !options.pinyin || q === '' || !HAN.test(text)) return false;
  const syllables = options.pinyin(text);
  const full = syllables.join('').toLowerCase().replace(/\s+/g, '');
  const initials = syllables
    .map((syllable) => syllable.charAt(0))
    .join('')
    .toLowerCase();
  const compact = q.replace(/\s+/g, '');
  return full.includes(compact) || initials.includes(compact);
}

export function hostGroups(host: HostRecord): string[] {
  if (host.groups && host.groups.length > 0) return host.groups;
  return host.group ? [host.group] : [];
}

export function isTeamHost(host: HostRecord): boolean {
  return host.sourceScope === 'team';
}

export function scopedHosts(hosts: readonly HostRecord[], scope: HostScope): HostRecord[] {
  if (scope === 'personal') return hosts.filter((host) => !isTeamHost(host));
  if (scope === 'team') return hosts.filter(isTeamHost);
  return [...hosts];
}

/** The search text is lower-cased but not trimmed: a leading blank must be matched. */
export function matchesSearch(host: HostRecord, search: string, options: SearchOptions = {}): boolean {
  if (search === '') return true;
  const q = search.toLowerCase();
  return (
    matchesText(host.name, q, true, options) ||
    matchesText(host.host, q, false) ||
    matchesText(host.username, q, false) ||
    hostGroups(host).some((group) => matchesText(group, q, true, options)) ||
    (host.tags ?? []).some((tag) => matchesText(tag, q, true, options)) ||
    matchesText(host.proxy?.host, q, false) ||
    matchesText(host.proxy?.username, q, false)
  );
}

export interface HostFilters {
  group?: string;
  tag?: string;
  search: string;
}

export function filterHosts(hosts: readonly HostRecord[], filters: HostFilters, options: SearchOptions = {}): HostRecord[] {
  return hosts.filter(
    (host) =>
      (filters.group === undefined || hostGroups(host).includes(filters.group)) &&
      (filters.tag === undefined || (host.tags ?? []).includes(filters.tag)) &&
      matchesSearch(host, filters.search, options),
  );
}

// Made at the first sort by name: opening a collator costs the start-up several milliseconds.
let nameOrder: Intl.Collator | undefined;

export function sortHosts(hosts: readonly HostRecord[], sort: HostSort): HostRecord[] {
  const list = [...hosts];
  if (sort === 'recent') return list.sort((a, b) => (b.lastConnected ?? 0) - (a.lastConnected ?? 0));
  if (sort === 'newest') return list.sort((a, b) => (b.createdAt ?? 0) - (a.createdAt ?? 0));
  if (sort === 'name') {
    const order = (nameOrder ??= new Intl.Collator());
    return list.sort((a, b) => order.compare(a.name ?? '', b.name ?? ''));
  }
  return list;
}

/** Distinct tags in code-unit order, narrowed by the tag search. */
export function tagList(hosts: readonly HostRecord[], tagSearch: string): string[] {
  const tags = new Set<string>();
  for (const host of hosts) for (const tag of host.tags ?? []) tags.add(tag);
  const q = tagSearch.toLowerCase();
  return [...tags].sort((a, b) => (a < b ? -1 : a > b ? 1 : 0)).filter((tag) => tag.toLowerCase().includes(q));
}

/** Hosts per group in first-counted order, without the internal bucket. */
export function groupCounts(hosts: readonly HostRecord[]): { group: string; count: number }[] {
  const counts = new Map<string, number>();
  for (const host of hosts) {
    const groups = hostGroups(host);
    for (const group of groups.length > 0 ? groups : [UNCATEGORIZED]) counts.set(group, (counts.get(group) ?? 0) + 1);
  }
  return [...counts].filter(([group]) => group !== UNCATEGORIZED).map(([group, count]) => ({ group, count }));
}

/** "<protocol>, <username>@<host>:<port>", led by the team's name for a team host. */
export function hostSubtitle(host: HostRecord, teamFallback: string): string {
  const line = `${host.protocol || 'ssh'}, ${host.username}@${host.host}:${host.port}`;
  return isTeamHost(host) ? `${host.teamName || teamFallback}, ${line}` : line;
}

// The stored type "socket" is a SOCKS5 proxy; the badge says what users call each kind.
const PROXY_TYPE_NAMES: Record<string, string> = { socket: 'SOCKS5', http: 'HTTP', ssh: 'SSH' };

/** "Proxy: <kind> · <user>@<host>:<port>", or none without a proxy. */
export function proxyBadge(host: HostRecord, proxyWord: string): string | undefined {
  const proxy = host.proxy;
  if (!proxy) return undefined;
  const user = proxy.username ? `${proxy.username}@` : '';
  const type = proxy.type || 'ssh';
  return `${proxyWord}: ${PROXY_TYPE_NAMES[type] ?? type} · ${user}${proxy.host}:${proxy.port}`;
}

let lastStamp = 0;

/** Milliseconds now, never the same twice, so two quick connects open two tabs. */
function stamp(now: number): number {
  const value = now > lastStamp ? now : lastStamp + 1;
  lastStamp = value;
  return value;
}

/** The tab a connect opens: "conn-" or "rdp-", the host id and the time. */
export function hostTab(host: HostRecord, now: number = Date.now()): TabRecord {
  const rdp = host.protocol === 'rdp';
  return {
    id: `${rdp ? 'rdp' : 'conn'}-${host.id}-${stamp(now)}`,
    title: host.name,
    type: rdp ? 'rdp' : 'terminal',
    connectionId: host.id,
    iconColor: hostVisual(host).accent,
  };
}
