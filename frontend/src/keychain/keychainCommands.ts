import { invoke } from '../shell/bridge';
import type { KeychainKind } from './keychainIds';

/** An entry of the back end's keychain index. */
export interface KeychainEntryMeta {
  id: string;
  label: string;
  kind: KeychainKind | string;
  connectionId: string | null;
  publicKey?: string;
  createdAt: number;
  updatedAt: number;
  lastUsedAt: number | null;
}

export interface KeychainUpsertPayload {
  id: string;
  label: string;
  kind: KeychainKind | string;
  value: string;
  connectionId?: string | null;
  publicKey?: string | null;
}

export function listKeychainEntries(): Promise<KeychainEntryMeta[]> {
  return invoke<KeychainEntryMeta[]>('keychain_list_entries');
}

/** Reads a value from the credential store (and stamps the entry's last use). */
export function getKeychainSecret(id: string): Promise<string> {
  return invoke<string>('keychain_get_secret', { id });
}

export async function upsertKeychainSecret(payload: KeychainUpsertPayload): Promise<void> {
  await invoke('keychain_upsert_secret', { payload });
}

export async function deleteKeychainEntry(id: string): Promise<void> {
  await invoke('keychain_delete_entry', { id });
}
