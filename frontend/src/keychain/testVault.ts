import { vi } from 'vitest';
import { bytesToBase64 } from './vaultCrypto';
import { setVaultKeySource } from './vaultKey';

export const KEY_A = bytesToBase64(new Uint8Array(32).fill(7));
export const KEY_B = bytesToBase64(new Uint8Array(32).fill(9));

/** A signed-in key source for tests: one vault key per access token. */
export function signIn(keys: Record<string, string> = { 'token-a': KEY_A }, token = 'token-a') {
  const state = { token: token as string | null };
  const requestVaultKey = vi.fn(async (_base: string, accessToken: string) => {
    const key = keys[accessToken];
    if (!key) throw new Error('vault key request failed');
    return key;
  });
  setVaultKeySource({ baseUrl: () => 'https://accounts.test', accessToken: () => state.token, requestVaultKey });
  return {
    requestVaultKey,
    switchTo: (next: string | null) => void (state.token = next),
  };
}
