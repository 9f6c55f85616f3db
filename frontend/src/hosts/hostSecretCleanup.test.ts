import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useKeychainMirrorStore, type KeychainMirrorEntry } from '../keychain/keychainMirror';
import { installFakeBridge } from '../test/fakeBridge';
import { resetStores } from '../test/stores';
import { useConnectionStore, type HostRecordInput } from './connectionStore';
import { removeHostSecrets, startHostSecretCleanup } from './hostSecretCleanup';

const base: HostRecordInput = { name: 'web', host: 'a', port: 22, username: 'root', authMethod: 'password', createdAt: 1, updatedAt: 1 };
const meta = (id: string) => ({ id, label: id, kind: 'PASSWORD', connectionId: null, createdAt: 1, updatedAt: 1, lastUsedAt: null });
const mirrorEntry = (id: string, deletedAt?: number): KeychainMirrorEntry => ({
  id,
  label: id,
  kind: 'PASSWORD',
  encryptedValue: deletedAt ? null : { version: 1, algorithm: 'AES-GCM', iv: 'AAAA', ciphertext: 'AAAA' },
  connectionId: 'h1',
  publicKey: null,
  createdAt: 1,
  updatedAt: 1,
  lastUsedAt: null,
  ...(deletedAt ? { deletedAt } : {}),
});

beforeEach(() => {
  resetStores();
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

describe('removing a host removes its own keychain entries', () => {
  it.each<[string, (() => unknown) | 'fail', string[]]>([
    [
      'the listed entries of that host only',
      () => ['conn:h1:password', 'conn:h1:ssh_key', 'conn:h10:password', 'kc:x'].map(meta),
      ['conn:h1:password'],
    ],
    ['the standard entries when the index cannot be listed', 'fail', ['conn:h1:password', 'conn:h1:proxy_password']],
  ])('deletes %s, keeping one another host refers to, and tombstones live mirror copies', async (_name, list, deleted) => {
    const bridge = installFakeBridge()
      .on(
        'keychain_list_entries',
        list === 'fail'
          ? () => {
              throw 'read failure';
            }
          : list,
      )
      .on('keychain_delete_entry', ({ id }) => {
        if (id === 'conn:h1:proxy_password') throw 'save failure';
        return null;
      });
    useKeychainMirrorStore
      .getState()
      .replaceEntries([mirrorEntry('conn:h1:password'), mirrorEntry('conn:h1:ssh_key'), mirrorEntry('conn:h10:password')]);
    const cleanup = startHostSecretCleanup();
    useConnectionStore.getState().setConnections([
      { ...base, id: 'h1' },
      { ...base, id: 'h2', privateKeyRef: 'conn:h1:ssh_key' },
    ]);
    useConnectionStore.getState().removeConnection('h1');
    cleanup();
    await vi.waitFor(() => expect(bridge.calls.filter((c) => c.cmd === 'keychain_delete_entry').map((c) => c.args.id)).toEqual(deleted));
    const mirror = Object.fromEntries(useKeychainMirrorStore.getState().entries.map((e) => [e.id, e.deletedAt !== undefined]));
    expect(mirror).toEqual({ 'conn:h1:password': true, 'conn:h1:ssh_key': false, 'conn:h10:password': false });
  });

  it('without the desktop bridge only the mirror copies are tombstoned', async () => {
    useKeychainMirrorStore.getState().replaceEntries([mirrorEntry('conn:h1:password'), mirrorEntry('conn:h1:proxy_password', 5)]);
    await removeHostSecrets({ ...base, id: 'h1' } as never, []);
    const entries = useKeychainMirrorStore.getState().entries;
    expect(entries.map((e) => [e.id, e.deletedAt !== undefined])).toEqual([
      ['conn:h1:password', true],
      ['conn:h1:proxy_password', true],
    ]);
    expect(entries.find((e) => e.id === 'conn:h1:proxy_password')?.deletedAt).toBe(5);
  });
});
