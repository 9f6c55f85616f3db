import { hostSecretLabel, type HostRecord } from '../hosts/connectionStore';
import type { KeychainEntryMeta, KeychainUpsertPayload } from '../keychain/keychainCommands';
import { LISTED_KEYCHAIN_KINDS, newKeychainEntryId } from '../keychain/keychainIds';
import { isTombstone, type KeychainMirrorEntry } from '../keychain/keychainMirror';

/** One row of the keychain view. */
export interface ListedKeychainEntry {
  id: string;
  label: string;
  kind: string;
  connectionId: string | null;
  publicKey?: string;
  createdAt?: number;
  updatedAt?: number;
  lastUsedAt: number | null;
}

const listedKind = (kind: string) => (LISTED_KEYCHAIN_KINDS as readonly string[]).includes(kind);

function fromMirror(entry: KeychainMirrorEntry): ListedKeychainEntry {
  return {
    id: entry.id,
    label: entry.label,
    kind: entry.kind,
    connectionId: entry.connectionId ?? null,
    ...(entry.publicKey ? { publicKey: entry.publicKey } : {}),
    createdAt: entry.createdAt,
    updatedAt: entry.updatedAt,
    lastUsedAt: entry.lastUsedAt ?? null,
  };
}

const sortTime = (entry: ListedKeychainEntry) => entry.updatedAt ?? entry.createdAt ?? 0;

/**
 * Key, certificate and FIDO2 entries of the index, merged with the live mirror
 * copies: a copy at least as new as the index entry replaces it. Newest first.
 */
export function listKeychainView(index: KeychainEntryMeta[], mirror: KeychainMirrorEntry[]): ListedKeychainEntry[] {
  const rows = new Map<string, ListedKeychainEntry>();
  for (const entry of index) {
    if (listedKind(entry.kind))
      rows.set(entry.id, { ...entry, connectionId: entry.connectionId ?? null, lastUsedAt: entry.lastUsedAt ?? null });
  }
  for (const entry of mirror) {
    if (isTombstone(entry) || !listedKind(entry.kind)) continue;
    const known = rows.get(entry.id);
    if (!known || (entry.updatedAt ?? 0) >= (known.updatedAt ?? 0)) rows.set(entry.id, fromMirror(entry));
  }
  return [...rows.values()].sort((a, b) => sortTime(b) - sortTime(a));
}

/** The personal host an entry belongs to, if any. */
export function linkedHost(entry: { connectionId: string | null }, hosts: HostRecord[]): HostRecord | undefined {
  return entry.connectionId ? hosts.find((host) => host.id === entry.connectionId) : undefined;
}

/** "KEY · root@web:22" for an entry of a personal host, else the kind. */
export function entryKindLine(entry: ListedKeychainEntry, hosts: HostRecord[]): string {
  const host = linkedHost(entry, hosts);
  return host ? `${entry.kind} · ${hostSecretLabel(host)}` : entry.kind;
}

export function filterKeychainEntries(entries: ListedKeychainEntry[], search: string, hosts: HostRecord[]): ListedKeychainEntry[] {
  const q = search.trim().toLowerCase();
  if (q === '') return entries;
  return entries.filter((entry) => {
    const host = linkedHost(entry, hosts);
    const parts = [entry.label, entry.kind, entry.id, host?.name, host?.host, host?.username];
    return parts
      .filter((part): part is string => typeof part === 'string' && part !== '')
      .join(' ')
      .toLowerCase()
      .includes(q);
  });
}

export interface CreateForm {
  kind: 'KEY' | 'CERTIFICATE' | 'FIDO2';
  label: string;
  value: string;
  publicKey: string;
}

export type CreateError = 'keychain.create.errorLabel' | 'keychain.create.errorValue';

/** The payload a new view entry is stored with, or the message of what is missing. */
export function buildCreatePayload(form: CreateForm, id: string = newKeychainEntryId()): KeychainUpsertPayload | { error: CreateError } {
  const label = form.label.trim();
  if (label === '') return { error: 'keychain.create.errorLabel' };
  const value = form.value.trim();
  if (value === '') return { error: 'keychain.create.errorValue' };
  const publicKey = form.kind === 'KEY' && form.publicKey.trim() !== '' ? form.publicKey.trim() : null;
  return { id, label, kind: form.kind, value, publicKey, connectionId: null };
}
