// @vitest-environment node
import { afterEach, describe, expect, it, vi } from 'vitest';
import { KEY_A, KEY_B } from './testVault';
import { base64ToBytes, decryptSecretValue, encryptSecretValue } from './vaultCrypto';
import { clearVaultKeyCache, getVaultKey, setVaultKeySource } from './vaultKey';

describe('vault encryption', () => {
  it.each(['plain', 'pässwörd 密码 🔑', '', 'x'.repeat(100_000)])('round trip of %j', async (text) => {
    const value = await encryptSecretValue(text, KEY_A);
    expect(await decryptSecretValue(value, KEY_A)).toBe(text);
  });

  it('has the stored shape: version 1, AES-GCM, a 12-byte IV, ciphertext with a 16-byte tag', async () => {
    const text = 'héllo';
    const value = await encryptSecretValue(text, KEY_A);
    expect(value).toEqual({ version: 1, algorithm: 'AES-GCM', iv: expect.any(String), ciphertext: expect.any(String) });
    expect(value.iv).toMatch(/^[A-Za-z0-9+/]+={0,2}$/);
    expect(base64ToBytes(value.iv)).toHaveLength(12);
    expect(base64ToBytes(value.ciphertext)).toHaveLength(new TextEncoder().encode(text).length + 16);
  });

  it('draws a fresh IV per call', async () => {
    const values = await Promise.all([1, 2, 3].map(() => encryptSecretValue('same', KEY_A)));
    expect(new Set(values.map((v) => v.iv)).size).toBe(3);
    expect(new Set(values.map((v) => v.ciphertext)).size).toBe(3);
  });

  it.each([
    ['the wrong key', async () => decryptSecretValue(await encryptSecretValue('s', KEY_A), KEY_B)],
    [
      'a damaged ciphertext',
      async () => {
        const value = await encryptSecretValue('s', KEY_A);
        const bytes = base64ToBytes(value.ciphertext);
        bytes[0] ^= 1;
        return decryptSecretValue({ ...value, ciphertext: btoa(String.fromCharCode(...bytes)) }, KEY_A);
      },
    ],
  ])('decrypting with %s throws', async (_name, run) => {
    await expect(run()).rejects.toThrow();
  });
});

describe('getVaultKey', () => {
  afterEach(() => setVaultKeySource(null));

  it('caches per base and token for 60 s, shares a request in flight, and never keeps a failure', async () => {
    let now = 1_000;
    let fail = true;
    const request = vi.fn(async (_base: string, token: string) => {
      if (fail) throw new Error('503');
      return token === 'a' ? KEY_A : KEY_B;
    });
    setVaultKeySource({ baseUrl: () => 'b', accessToken: () => 'a', requestVaultKey: request });
    clearVaultKeyCache();
    const clock = () => now;

    await expect(getVaultKey('b', 'a', clock)).rejects.toThrow('503');
    fail = false;
    const [first, second] = await Promise.all([getVaultKey('b', 'a', clock), getVaultKey('b', 'a', clock)]);
    expect([first, second]).toEqual([KEY_A, KEY_A]);
    expect(request).toHaveBeenCalledTimes(2);

    now += 59_999;
    await getVaultKey('b', 'a', clock);
    expect(request).toHaveBeenCalledTimes(2);
    expect(await getVaultKey('b', 'other', clock)).toBe(KEY_B);
    expect(request).toHaveBeenCalledTimes(3);
    now += 1;
    await getVaultKey('b', 'a', clock);
    expect(request).toHaveBeenCalledTimes(4);
  });
});
