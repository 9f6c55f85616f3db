import { isDesktop } from '../shell/bridge';
import { deleteKeychainEntry, listKeychainEntries } from '../keychain/keychainCommands';
import { hostSecretId, hostSecretPrefix } from '../keychain/keychainIds';
import { forgetKeychainSecret, isTombstone, useKeychainMirrorStore } from '../keychain/keychainMirror';
import { onConnectionRemoved, type HostRecord } from './connectionStore';

function referencedIds(hosts: HostRecord[]): Set<string> {
  const ids = new Set<string>();
  for (const host of hosts) {
    for (const ref of [host.passwordRef, host.privateKeyRef, host.proxy?.passwordRef]) {
      if (typeof ref === 'string' && ref.trim() !== '') ids.add(ref.trim());
    }
  }
  return ids;
}

/**
 * Deletes the "conn:<id>:…" entries of a removed host from the credential store
 * and tombstones their mirror copies, so no password stays behind where no view
 * lists it. An entry another host still refers to is kept.
 */
export async function removeHostSecrets(removed: HostRecord, remaining: HostRecord[]): Promise<void> {
  const prefix = hostSecretPrefix(removed.id);
  const keep = referencedIds(remaining);
  const owned = (id: string) => id.startsWith(prefix) && !keep.has(id);

  const mirrored = useKeychainMirrorStore
    .getState()
    .entries.filter((entry) => !isTombstone(entry) && owned(entry.id))
    .map((entry) => entry.id);
  for (const id of mirrored) forgetKeychainSecret(id);

  if (!isDesktop()) return;
  let stored: string[];
  try {
    stored = (await listKeychainEntries()).map((entry) => entry.id);
  } catch {
    stored = (['password', 'ssh_key', 'proxy_password'] as const).map((slot) => hostSecretId(removed.id, slot));
  }
  const ids = new Set([...stored.filter(owned), ...mirrored]);
  for (const id of ids) {
    try {
      await deleteKeychainEntry(id);
    } catch (error) {
      console.error(`[Vorla hosts] could not delete keychain entry ${id}:`, error);
    }
  }
}

/** Removing a personal host from now on also removes its own keychain entries. */
export function startHostSecretCleanup(): () => void {
  return onConnectionRemoved((removed, remaining) => void removeHostSecrets(removed, remaining));
}
