import { setVaultKeySource, type VaultKeySource } from '../keychain/vaultKey';
import { useAuthSessionStore } from './authSessionStore';
import { accountServiceBaseUrl, requestVaultKey } from './cloudApi';

/** The keychain mirror's vault key comes from the signed-in account. */
export const accountVaultKeySource: VaultKeySource = {
  baseUrl: () => accountServiceBaseUrl(),
  accessToken: () => useAuthSessionStore.getState().accessToken,
  requestVaultKey: (baseUrl, accessToken) => requestVaultKey(baseUrl, accessToken),
};

export function installAccountVaultKeySource(): void {
  setVaultKeySource(accountVaultKeySource);
}
