import { useEffect } from 'react';
import { startSyncScheduler } from '../sync/syncScheduler';
import { startSessionLifecycle } from './authSessionStore';
import { installAccountVaultKeySource } from './vaultKeySource';

/** The account's background work for the life of the shell: the vault key, the session and sync. */
export function useAccountServices(): void {
  useEffect(() => {
    installAccountVaultKeySource();
    const stopSession = startSessionLifecycle();
    const stopSync = startSyncScheduler();
    return () => {
      stopSync();
      stopSession();
    };
  }, []);
}
