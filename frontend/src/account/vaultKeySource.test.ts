import { describe, expect, it } from 'vitest';
import type { RunningAccountService } from '../../../tests/fixtures/account-service/server.mjs';
import { mirrorKeychainSecret, readMirroredSecret, useKeychainMirrorStore } from '../keychain/keychainMirror';
import { completeSignIn, signOut } from './authSessionStore';
import { setUpFakeAccountService } from './testing';
import { installAccountVaultKeySource } from './vaultKeySource';

let fake: RunningAccountService;

setUpFakeAccountService((service) => {
  fake = service;
  installAccountVaultKeySource();
});

const mirrored = (id: string) => useKeychainMirrorStore.getState().entries.find((e) => e.id === id);

describe('vault key from the signed-in account', () => {
  it('signed out the mirror stores nothing; signed in it stores only ciphertext', async () => {
    await mirrorKeychainSecret({ id: 'kc:1', label: 'one', kind: 'PASSWORD', value: 'pw-1' });
    expect(mirrored('kc:1')).toBeUndefined();
    const ada = fake.addUser({ username: 'ada' }).id;
    await completeSignIn(fake.issueTokens(ada));
    await mirrorKeychainSecret({ id: 'kc:1', label: 'one', kind: 'PASSWORD', value: 'pw-1' });
    expect(JSON.stringify(mirrored('kc:1'))).not.toContain('pw-1');
    expect(mirrored('kc:1')?.encryptedValue).toMatchObject({ version: 1, algorithm: 'AES-GCM' });
    expect(await readMirroredSecret(' kc:1 ')).toBe('pw-1');
  });

  it('after switching accounts, values are written and read with the new account key', async () => {
    const ada = fake.addUser({ username: 'ada' }).id;
    const bob = fake.addUser({ username: 'bob' }).id;
    await completeSignIn(fake.issueTokens(ada));
    await mirrorKeychainSecret({ id: 'kc:ada', label: 'a', kind: 'PASSWORD', value: 'ada-pw' });
    await signOut();
    expect(await readMirroredSecret('kc:ada')).toBeNull();
    await completeSignIn(fake.issueTokens(bob));
    await mirrorKeychainSecret({ id: 'kc:bob', label: 'b', kind: 'PASSWORD', value: 'bob-pw' });
    expect(await readMirroredSecret('kc:bob')).toBe('bob-pw');
    await expect(readMirroredSecret('kc:ada')).rejects.toBeDefined();
  });
});
