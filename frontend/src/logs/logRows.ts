import { dateLocale } from '../shell/i18n/translate';
import type { ConnectionLogEntry } from './localConnectionLogStore';

export const JOIN_WINDOW_MS = 120_000;
export const TEAM_PAGE_SIZE = 50;
export const PERSONAL_PAGE_SIZE = 200;

/** An entry's time: `last_seen_at`, else `created_at`; unparseable counts as 0. */
export function rowTime(entry: Pick<ConnectionLogEntry, 'last_seen_at' | 'created_at'>): number {
  const text = entry.last_seen_at || entry.created_at;
  const time = text ? Date.parse(text) : Number.NaN;
  return Number.isNaN(time) ? 0 : time;
}

function sameEvent(a: ConnectionLogEntry, b: ConnectionLogEntry): boolean {
  return (
    a.action === b.action &&
    a.session_type === b.session_type &&
    a.user_id === b.user_id &&
    (a.team_id ?? '') === (b.team_id ?? '') &&
    a.connection_host === b.connection_host &&
    a.connection_port === b.connection_port &&
    a.connection_username === b.connection_username &&
    (a.device_name ?? '') === (b.device_name ?? '')
  );
}

function earlier(a: string | undefined, b: string | undefined): string | undefined {
  if (!a) return b;
  if (!b) return a;
  const ta = Date.parse(a);
  const tb = Date.parse(b);
  if (Number.isNaN(ta)) return b;
  if (Number.isNaN(tb)) return a;
  return ta <= tb ? a : b;
}

const KEPT_WHEN_SET = ['username', 'email', 'picture', 'team_name', 'client_ip', 'location_label', 'last_seen_at'] as const;

function join(row: ConnectionLogEntry, other: ConnectionLogEntry): ConnectionLogEntry {
  const joined: ConnectionLogEntry = { ...row, ...other, id: row.id };
  for (const key of KEPT_WHEN_SET) {
    if (row[key]) joined[key] = row[key] as string;
  }
  joined.repeat_count = Math.max(row.repeat_count || 0, other.repeat_count || 0);
  const created = earlier(row.created_at, other.created_at);
  if (created !== undefined) joined.created_at = created;
  return joined;
}

/**
 * The personal rows: local entries without a team merged with the service's list, newest
 * first; the local and the service's copy of one event (within two minutes) become one row.
 */
export function mergePersonalRows(local: readonly ConnectionLogEntry[], remote: readonly ConnectionLogEntry[]): ConnectionLogEntry[] {
  const all = [...local.filter((entry) => !entry.team_id), ...remote]
    .map((entry, index) => ({ entry, index, time: rowTime(entry) }))
    .sort((a, b) => b.time - a.time || a.index - b.index);
  const rows: { row: ConnectionLogEntry; time: number }[] = [];
  for (const { entry, time } of all) {
    const match = rows.find((kept) => sameEvent(kept.row, entry) && Math.abs(kept.time - time) <= JOIN_WINDOW_MS);
    if (match) match.row = join(match.row, entry);
    else rows.push({ row: entry, time });
  }
  return rows.map(({ row }) => row);
}

export function logDisplayName(entry: ConnectionLogEntry): string {
  return entry.username || entry.email || entry.user_id;
}

export function logSecondLine(entry: ConnectionLogEntry): string {
  return entry.email || entry.user_id;
}

export function filterRows(rows: readonly ConnectionLogEntry[], query: string): ConnectionLogEntry[] {
  const wanted = query.trim().toLowerCase();
  if (!wanted) return [...rows];
  return rows.filter((row) =>
    [
      logDisplayName(row),
      logSecondLine(row),
      row.connection_name,
      row.connection_host,
      row.connection_username,
      row.device_name,
      row.team_name,
    ].some((value) => (value ?? '').toLowerCase().includes(wanted)),
  );
}

/** The date label of a row: short month, day and year; "Unknown" without a time; raw text when unparseable. */
export function dateLabel(entry: ConnectionLogEntry, language: string, unknown: string): string {
  const text = entry.last_seen_at || entry.created_at;
  if (!text) return unknown;
  const time = Date.parse(text);
  if (Number.isNaN(time)) return text;
  return new Intl.DateTimeFormat(dateLocale(language), { month: 'short', day: 'numeric', year: 'numeric' }).format(time);
}

export function groupByDate(rows: readonly ConnectionLogEntry[], label: (row: ConnectionLogEntry) => string) {
  const groups: { label: string; rows: ConnectionLogEntry[] }[] = [];
  for (const row of rows) {
    const name = label(row);
    let group = groups.find((g) => g.label === name);
    if (!group) groups.push((group = { label: name, rows: [] }));
    group.rows.push(row);
  }
  return groups;
}

/** Hours and minutes, 24-hour, two digits each; "--:--" without a time. */
export function clockTime(text: string | undefined): string {
  const time = text ? Date.parse(text) : Number.NaN;
  if (Number.isNaN(time)) return '--:--';
  const date = new Date(time);
  return `${String(date.getHours()).padStart(2, '0')}:${String(date.getMinutes()).padStart(2, '0')}`;
}

export function pageCount(total: number): number {
  return Math.max(1, Math.ceil(total / TEAM_PAGE_SIZE));
}
