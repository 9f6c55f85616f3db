import { useEffect } from 'react';
import { startSessionLifecycle } from './authSessionStore';
import { installAccountVaultKeySource } from './vaultKeySource';

/** The account's background work for the life of the shell: the vault key, session restore and renewal. */
export function useAccountServices(): void {
  useEffect(() => {
    installAccountVaultKeySource();
    return startSessionLifecycle();
  }, []);
}
