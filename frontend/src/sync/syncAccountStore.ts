import { create } from 'zustand';
import { persist, type StateStorage } from 'zustand/middleware';
import { persistOptions } from '../shell/storage';

export const SYNC_ACCOUNT_STORAGE_KEY = 'vorla-sync-account';
export const SYNC_ACCOUNT_VERSION = 1;

/**
 * The account the local collections (personal hosts, rules, mirror, snippets) were last
 * synced with. Another account signing in on this profile must not receive them.
 */
export interface SyncAccountState {
  accountId: string | null;
  setAccountId: (id: string | null) => void;
}

export function createSyncAccountStore(options: { storage?: StateStorage } = {}) {
  return create<SyncAccountState>()(
    persist(
      (set) => ({
        accountId: null,
        setAccountId: (accountId) => set({ accountId }),
      }),
      persistOptions<SyncAccountState, Pick<SyncAccountState, 'accountId'>>({
        name: SYNC_ACCOUNT_STORAGE_KEY,
        version: SYNC_ACCOUNT_VERSION,
        storage: options.storage,
        partialize: (s) => ({ accountId: s.accountId }),
        shape: (state, lost) => {
          const id = (state as { accountId?: unknown } | null)?.accountId;
          if (id !== undefined && id !== null && typeof id !== 'string') lost();
          return { accountId: typeof id === 'string' && id !== '' ? id : null };
        },
      }),
    ),
  );
}

export const useSyncAccountStore = createSyncAccountStore();

/** Whether the local collections may go to `accountId`: synced with it last, or never synced. */
export function localDataBelongsTo(accountId: string): boolean {
  const last = useSyncAccountStore.getState().accountId;
  return last === null || last === accountId;
}
