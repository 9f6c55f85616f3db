import { invoke, isDesktop } from '../shell/bridge';
import { errorText } from '../shell/errorText';

export interface KnownHostEntry {
  lineNumber: number;
  hostPattern: string;
  keyType: string;
  keyPreview: string;
  hashed: boolean;
  comment?: string | null;
}

export interface KnownHostsListing {
  path?: string;
  entries: KnownHostEntry[];
}

export const EMPTY_LISTING: KnownHostsListing = { entries: [] };

/** Entries whose host pattern, key type or comment contain the trimmed, lower-cased search. */
export function filterKnownHosts(entries: readonly KnownHostEntry[], search: string): KnownHostEntry[] {
  const needle = search.trim().toLowerCase();
  if (!needle) return [...entries];
  return entries.filter((entry) =>
    [entry.hostPattern, entry.keyType, entry.comment ?? ''].some((field) => field.toLowerCase().includes(needle)),
  );
}

/** "<prefix> <failure>", the failure as the back end's plain text. */
export function composeKnownHostsError(prefix: string, failure: unknown): string {
  return `${prefix} ${errorText(failure)}`;
}

export async function listKnownHosts(): Promise<KnownHostsListing> {
  if (!isDesktop()) return EMPTY_LISTING;
  return invoke<KnownHostsListing>('list_known_hosts');
}

export async function removeKnownHostEntry(lineNumber: number): Promise<void> {
  if (!isDesktop()) return;
  await invoke('remove_known_host_entry', { lineNumber });
}
