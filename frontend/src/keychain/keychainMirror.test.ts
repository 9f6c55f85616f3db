// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { useLocalChangeStore } from '../shell/localChanges';
import {
  forgetKeychainSecret,
  mirrorKeychainSecret,
  readMirroredSecret,
  relinkMirroredSecret,
  useKeychainMirrorStore,
  type KeychainMirrorEntry,
} from './keychainMirror';
import { KEY_B, signIn } from './testVault';
import { encryptSecretValue } from './vaultCrypto';
import { setVaultKeySource } from './vaultKey';

function entry(id: string, updatedAt: number, extra: Partial<KeychainMirrorEntry> = {}): KeychainMirrorEntry {
  return {
    id,
    label: id,
    kind: 'KEY',
    encryptedValue: null,
    connectionId: null,
    publicKey: null,
    createdAt: 1,
    updatedAt,
    lastUsedAt: null,
    ...extra,
  };
}

const ids = () => useKeychainMirrorStore.getState().entries.map((e) => e.id);
const changes = () => useLocalChangeStore.getState().localChangeToken;

beforeEach(() => useKeychainMirrorStore.setState({ entries: [] }));
afterEach(() => setVaultKeySource(null));

describe('mirror store', () => {
  it('keeps one entry per id, newest first, equal times in insertion order', () => {
    const { upsertEntry } = useKeychainMirrorStore.getState();
    upsertEntry(entry('a', 5));
    upsertEntry(entry('b', 9));
    upsertEntry(entry('c', 5));
    expect(ids()).toEqual(['b', 'a', 'c']);
    upsertEntry(entry('a', 5, { label: 'again' }));
    expect(ids()).toEqual(['b', 'c', 'a']);
    expect(useKeychainMirrorStore.getState().entries).toHaveLength(3);
  });

  it.each([
    ['an unknown id', undefined, { label: 'kc:x', kind: 'KEY', createdAt: 100, connectionId: null }],
    [
      'a known entry',
      entry('kc:x', 3, { label: 'mine', kind: 'CERTIFICATE', connectionId: 'h1', createdAt: 2 }),
      { label: 'mine', kind: 'CERTIFICATE', createdAt: 2, connectionId: 'h1' },
    ],
  ])('removeEntry of %s leaves a tombstone', (_name, existing, expected) => {
    if (existing) useKeychainMirrorStore.getState().upsertEntry(existing);
    useKeychainMirrorStore.getState().removeEntry('kc:x', 100);
    expect(useKeychainMirrorStore.getState().entries).toEqual([
      { id: 'kc:x', encryptedValue: null, publicKey: null, lastUsedAt: null, updatedAt: 100, deletedAt: 100, ...expected },
    ]);
  });
});

describe('mirror write and read paths', () => {
  it('signed out: writes are skipped silently and reads give null', async () => {
    const before = changes();
    await mirrorKeychainSecret({ id: 'kc:1', label: 'l', kind: 'KEY', value: 'v' });
    expect(ids()).toEqual([]);
    expect(changes()).toBe(before);
    useKeychainMirrorStore.getState().upsertEntry(entry('kc:2', 1, { encryptedValue: await encryptSecretValue('v', KEY_B) }));
    expect(await readMirroredSecret('kc:2')).toBeNull();
  });

  it('signed in: a value written is read back (trimmed id), a tombstone reads null, and a new account uses its own key', async () => {
    const session = signIn({ 'token-a': 'A'.repeat(43) + '=', 'token-b': KEY_B });
    const before = changes();
    await mirrorKeychainSecret({ id: ' conn:h1:password ', label: 'root@a:22', kind: 'PASSWORD', value: 'pw 密', connectionId: 'h1' });
    expect(changes()).toBe(before + 1);
    expect(useKeychainMirrorStore.getState().entries[0]).toMatchObject({
      id: 'conn:h1:password',
      connectionId: 'h1',
      publicKey: null,
      lastUsedAt: null,
    });
    expect(await readMirroredSecret('  conn:h1:password ')).toBe('pw 密');

    session.switchTo('token-b');
    await expect(readMirroredSecret('conn:h1:password')).rejects.toThrow();
    await mirrorKeychainSecret({ id: 'kc:b', label: 'b', kind: 'KEY', value: 'under b' });
    expect(await readMirroredSecret('kc:b')).toBe('under b');

    forgetKeychainSecret('kc:b');
    expect(changes()).toBe(before + 3);
    expect(await readMirroredSecret('kc:b')).toBeNull();
    expect(await readMirroredSecret('   ')).toBeNull();
  });

  it('a failed key request fails the write, stores nothing, and is asked again next time', async () => {
    const session = signIn({}, 'token-x');
    await expect(mirrorKeychainSecret({ id: 'kc:1', label: 'l', kind: 'KEY', value: 'v' })).rejects.toThrow('vault key request failed');
    expect(ids()).toEqual([]);
    useKeychainMirrorStore.getState().upsertEntry(entry('kc:2', 1, { encryptedValue: await encryptSecretValue('v', KEY_B) }));
    expect(await readMirroredSecret('kc:2')).toBeNull();
    expect(session.requestVaultKey).toHaveBeenCalledTimes(2);
  });

  it('never mirrors the account session or AI keys', async () => {
    signIn();
    await mirrorKeychainSecret({ id: 'auth:vorla-api:refresh-token', label: 'x', kind: 'PASSWORD', value: 'v' });
    await mirrorKeychainSecret({ id: 'ai:m1:api-key', label: 'x', kind: 'PASSWORD', value: 'v' });
    forgetKeychainSecret('ai:m1:api-key');
    expect(ids()).toEqual([]);
  });

  it('re-linking keeps the encrypted value, takes the new metadata, skips tombstones, and sends no sync signal', async () => {
    signIn();
    await mirrorKeychainSecret({ id: 'kc:k', label: 'old', kind: 'KEY', value: 'key text', createdAt: 1, updatedAt: 2 });
    const value = useKeychainMirrorStore.getState().entries[0].encryptedValue;
    const before = changes();
    relinkMirroredSecret({ id: 'kc:k', label: 'new', kind: 'FIDO2', connectionId: 'h7', updatedAt: 5 });
    expect(useKeychainMirrorStore.getState().entries[0]).toMatchObject({
      label: 'new',
      kind: 'FIDO2',
      connectionId: 'h7',
      updatedAt: 5,
      createdAt: 1,
      encryptedValue: value,
    });
    expect(changes()).toBe(before);
    useKeychainMirrorStore.getState().removeEntry('kc:k', 9);
    relinkMirroredSecret({ id: 'kc:k', label: 'again', kind: 'KEY', connectionId: 'h8' });
    expect(useKeychainMirrorStore.getState().entries[0]).toMatchObject({ label: 'new', deletedAt: 9 });
  });
});
