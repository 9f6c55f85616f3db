import { create } from 'zustand';

/** The outcome of the last sync (memory only). */
export interface SyncStatusState {
  lastSyncAt: number | null;
  lastSyncError: string | null;
  isSyncing: boolean;
  setSyncing: (syncing: boolean) => void;
  markSuccess: (now?: number) => void;
  markError: (message: string) => void;
}

export function createSyncStatusStore() {
  return create<SyncStatusState>()((set) => ({
    lastSyncAt: null,
    lastSyncError: null,
    isSyncing: false,
    setSyncing: (isSyncing) => set({ isSyncing }),
    markSuccess: (now = Date.now()) => set({ isSyncing: false, lastSyncAt: now, lastSyncError: null }),
    markError: (message) => set({ isSyncing: false, lastSyncError: message }),
  }));
}

export const useSyncStatusStore = createSyncStatusStore();
