import { create } from 'zustand';
import { persist, type StateStorage } from 'zustand/middleware';
import { isRecord, recordList, stateRecord, typedMembers, withIds, type MemberType } from '../shell/shapes';
import { persistOptions, type LossReporter } from '../shell/storage';
import { notifyLocalChange } from '../shell/localChanges';
import { isNeverSynced, type KeychainKind } from './keychainIds';
import { decryptSecretValue, encryptSecretValue, type EncryptedSecretValue } from './vaultCrypto';
import { currentVaultKey } from './vaultKey';

export const KEYCHAIN_MIRROR_STORAGE_KEY = 'vorla-keychain-sync-mirror';
export const KEYCHAIN_MIRROR_VERSION = 1;

export interface KeychainMirrorEntry {
  id: string;
  label: string;
  kind: KeychainKind | string;
  /** Null on a tombstone. */
  encryptedValue: EncryptedSecretValue | null;
  connectionId: string | null;
  publicKey: string | null;
  createdAt: number;
  updatedAt: number;
  lastUsedAt: number | null;
  /** Only on tombstones, which are kept so the deletion travels with sync. */
  deletedAt?: number;
}

/** Newest first; a stable sort keeps insertion order among equal times. */
export function sortMirrorEntries(entries: KeychainMirrorEntry[]): KeychainMirrorEntry[] {
  return [...entries].sort((a, b) => (b.updatedAt ?? 0) - (a.updatedAt ?? 0));
}

export function isTombstone(entry: KeychainMirrorEntry): boolean {
  return entry.deletedAt !== undefined && entry.deletedAt !== null;
}

const ENTRY_MEMBER_TYPES: Readonly<Record<string, MemberType>> = {
  id: 'string',
  label: 'string',
  kind: 'string',
  connectionId: 'stringOrNull',
  publicKey: 'stringOrNull',
  createdAt: 'number',
  updatedAt: 'number',
  lastUsedAt: 'numberOrNull',
  deletedAt: 'number',
};

function sealedValue(value: unknown): boolean {
  return isRecord(value) && typeof value.iv === 'string' && typeof value.ciphertext === 'string';
}

/**
 * The shape check of loaded mirror entries: entries that are not records or have no id are
 * left out, members of the wrong type read as absent, an unusable encrypted value as none.
 */
export function checkStoredMirror(state: unknown, lost: LossReporter): { entries: KeychainMirrorEntry[] } {
  const stored = stateRecord(state, lost);
  const entries = withIds(recordList(stored.entries, lost), lost).map((record) => {
    const entry = typedMembers(record, ENTRY_MEMBER_TYPES, lost);
    if (entry.encryptedValue !== undefined && entry.encryptedValue !== null && !sealedValue(entry.encryptedValue)) {
      entry.encryptedValue = null;
      lost();
    }
    entry.label ??= entry.id;
    entry.kind ??= 'KEY';
    entry.encryptedValue ??= null;
    entry.connectionId ??= null;
    entry.publicKey ??= null;
    entry.createdAt ??= typeof entry.updatedAt === 'number' ? entry.updatedAt : 0;
    entry.updatedAt ??= entry.createdAt;
    entry.lastUsedAt ??= null;
    return entry as unknown as KeychainMirrorEntry;
  });
  return { entries };
}

/** The one migration step: the entries another version stored, checked and in mirror order. */
export function migrateKeychainMirror(stored: unknown): { entries: KeychainMirrorEntry[] } {
  const { entries } = checkStoredMirror(stored, () => {});
  return { entries: sortMirrorEntries(entries) };
}

export interface KeychainMirrorState {
  entries: KeychainMirrorEntry[];
  upsertEntry: (entry: KeychainMirrorEntry) => void;
  removeEntry: (id: string, now?: number) => void;
  replaceEntries: (entries: KeychainMirrorEntry[]) => void;
}

export function createKeychainMirrorStore(options: { storage?: StateStorage } = {}) {
  return create<KeychainMirrorState>()(
    persist(
      (set) => ({
        entries: [],
        upsertEntry: (entry) => set((s) => ({ entries: sortMirrorEntries([...s.entries.filter((e) => e.id !== entry.id), entry]) })),
        removeEntry: (id, now = Date.now()) =>
          set((s) => {
            const old = s.entries.find((e) => e.id === id);
            const tombstone: KeychainMirrorEntry = {
              id,
              label: old?.label ?? id,
              kind: old?.kind ?? 'KEY',
              encryptedValue: null,
              connectionId: old?.connectionId ?? null,
              publicKey: old?.publicKey ?? null,
              createdAt: old?.createdAt ?? now,
              updatedAt: now,
              lastUsedAt: old?.lastUsedAt ?? null,
              deletedAt: now,
            };
            return { entries: sortMirrorEntries([...s.entries.filter((e) => e.id !== id), tombstone]) };
          }),
        replaceEntries: (entries) => set({ entries: sortMirrorEntries(entries) }),
      }),
      persistOptions<KeychainMirrorState, Pick<KeychainMirrorState, 'entries'>>({
        name: KEYCHAIN_MIRROR_STORAGE_KEY,
        version: KEYCHAIN_MIRROR_VERSION,
        storage: options.storage,
        partialize: (s) => ({ entries: s.entries }),
        migrate: (stored) => migrateKeychainMirror(stored),
        shape: checkStoredMirror,
      }),
    ),
  );
}

export const useKeychainMirrorStore = createKeychainMirrorStore();

export interface MirrorSecretInput {
  id: string;
  label: string;
  kind: KeychainKind | string;
  value: string;
  connectionId?: string | null;
  publicKey?: string | null;
  createdAt?: number;
  updatedAt?: number;
  lastUsedAt?: number | null;
}

/**
 * Stores an encrypted copy of a keychain value for sync. Signed out it does
 * nothing; a failed key request or encryption rejects and stores nothing.
 */
export async function mirrorKeychainSecret(input: MirrorSecretInput): Promise<void> {
  const id = input.id.trim();
  if (id === '' || isNeverSynced(id)) return;
  const key = await currentVaultKey();
  if (key === null) return;
  const encryptedValue = await encryptSecretValue(input.value, key);
  const now = Date.now();
  useKeychainMirrorStore.getState().upsertEntry({
    id,
    label: input.label,
    kind: input.kind,
    encryptedValue,
    connectionId: input.connectionId ?? null,
    publicKey: input.publicKey ?? null,
    createdAt: input.createdAt ?? now,
    updatedAt: input.updatedAt ?? now,
    lastUsedAt: input.lastUsedAt ?? null,
  });
  notifyLocalChange();
}

/** Tombstones the mirror copy of a deleted keychain entry. */
export function forgetKeychainSecret(id: string): void {
  const trimmed = id.trim();
  if (trimmed === '' || isNeverSynced(trimmed)) return;
  useKeychainMirrorStore.getState().removeEntry(trimmed);
  notifyLocalChange();
}

export interface RelinkInput {
  id: string;
  label: string;
  kind: KeychainKind | string;
  connectionId: string | null;
  createdAt?: number;
  updatedAt?: number;
  lastUsedAt?: number | null;
}

/**
 * A host adopted an existing entry: its mirror copy takes the entry's metadata and
 * the host's id, keeping the encrypted value. No sync signal of its own.
 */
export function relinkMirroredSecret(input: RelinkInput): void {
  const id = input.id.trim();
  const state = useKeychainMirrorStore.getState();
  const old = state.entries.find((e) => e.id === id);
  if (!old || isTombstone(old) || !old.encryptedValue) return;
  state.upsertEntry({
    ...old,
    label: input.label,
    kind: input.kind,
    connectionId: input.connectionId,
    createdAt: input.createdAt ?? old.createdAt,
    updatedAt: input.updatedAt ?? old.updatedAt,
    lastUsedAt: input.lastUsedAt ?? old.lastUsedAt,
  });
}

/** The live (not tombstoned) mirror entry of an id. */
export function liveMirrorEntry(id: string | undefined | null): KeychainMirrorEntry | undefined {
  const trimmed = (id ?? '').trim();
  if (trimmed === '') return undefined;
  const entry = useKeychainMirrorStore.getState().entries.find((e) => e.id === trimmed);
  return entry && !isTombstone(entry) ? entry : undefined;
}

/**
 * The decrypted mirror copy of an id, or null (no copy, a tombstone, signed out,
 * or the key request failed). A copy that cannot be decrypted rejects.
 */
export async function readMirroredSecret(id: string | undefined | null): Promise<string | null> {
  const entry = liveMirrorEntry(id);
  if (!entry?.encryptedValue) return null;
  let key: string | null;
  try {
    key = await currentVaultKey();
  } catch {
    return null;
  }
  if (key === null) return null;
  return decryptSecretValue(entry.encryptedValue, key);
}
