import { create } from 'zustand';

/** The outcome of the last sync and a counter of local changes to synced data (memory only). */
export interface SyncStatusState {
  lastSyncAt: number | null;
  lastSyncError: string | null;
  isSyncing: boolean;
  localChangeToken: number;
  setSyncing: (syncing: boolean) => void;
  /** Called once per change of personal synced data; a push follows shortly after the last one. */
  notifyLocalChange: () => void;
  markSuccess: (now?: number) => void;
  markError: (message: string) => void;
}

export function createSyncStatusStore() {
  return create<SyncStatusState>()((set) => ({
    lastSyncAt: null,
    lastSyncError: null,
    isSyncing: false,
    localChangeToken: 0,
    setSyncing: (isSyncing) => set({ isSyncing }),
    notifyLocalChange: () => set((s) => ({ localChangeToken: s.localChangeToken + 1 })),
    markSuccess: (now = Date.now()) => set({ isSyncing: false, lastSyncAt: now, lastSyncError: null }),
    markError: (message) => set({ isSyncing: false, lastSyncError: message }),
  }));
}

export const useSyncStatusStore = createSyncStatusStore();

/** Shorthand for the stores and views that change synced data. */
export function notifyLocalChange(): void {
  useSyncStatusStore.getState().notifyLocalChange();
}
