import { create } from 'zustand';

export type UpdateStatus = 'idle' | 'checking' | 'available' | 'up-to-date' | 'downloading' | 'installing' | 'error';

export interface UpdateStatusState {
  status: UpdateStatus;
  lastCheckedAt: number | null;
  currentVersion: string | null;
  availableVersion: string | null;
  releaseDate: string | null;
  releaseNotes: string | null;
  downloadedBytes: number;
  totalBytes: number | null;
  lastError: string | null;
  setChecking: () => void;
  setAvailable: (currentVersion: string, version: string, date?: string | null, notes?: string | null) => void;
  setDownloading: (downloaded: number, total: number | null) => void;
  setInstalling: () => void;
  setUpToDate: (currentVersion?: string | null) => void;
  setError: (message: string) => void;
}

const INITIAL = {
  status: 'idle' as UpdateStatus,
  lastCheckedAt: null,
  currentVersion: null,
  availableVersion: null,
  releaseDate: null,
  releaseNotes: null,
  downloadedBytes: 0,
  totalBytes: null,
  lastError: null,
};

/** The update flow's state; in memory, so a reload starts at "idle". */
export const useUpdateStatusStore = create<UpdateStatusState>()((set) => ({
  ...INITIAL,
  setChecking: () => set({ status: 'checking', downloadedBytes: 0, totalBytes: null, lastError: null }),
  setAvailable: (currentVersion, version, date, notes) =>
    set({
      status: 'available',
      lastCheckedAt: Date.now(),
      currentVersion,
      availableVersion: version,
      releaseDate: date ?? null,
      releaseNotes: notes ?? null,
      downloadedBytes: 0,
      totalBytes: null,
      lastError: null,
    }),
  setDownloading: (downloaded, total) =>
    set((s) => ({
      status: 'downloading',
      lastCheckedAt: s.lastCheckedAt ?? Date.now(),
      downloadedBytes: downloaded,
      totalBytes: total,
      lastError: null,
    })),
  setInstalling: () => set((s) => ({ status: 'installing', lastCheckedAt: s.lastCheckedAt ?? Date.now(), lastError: null })),
  setUpToDate: (currentVersion) =>
    set((s) => ({
      status: 'up-to-date',
      lastCheckedAt: Date.now(),
      currentVersion: currentVersion ?? s.currentVersion,
      availableVersion: null,
      releaseDate: null,
      releaseNotes: null,
      downloadedBytes: 0,
      totalBytes: null,
      lastError: null,
    })),
  setError: (message) => set({ status: 'error', lastCheckedAt: Date.now(), downloadedBytes: 0, totalBytes: null, lastError: message }),
}));

export function resetUpdateStatusStore() {
  useUpdateStatusStore.setState(INITIAL);
}

export function isUpdateBusy(status: UpdateStatus): boolean {
  return status === 'checking' || status === 'downloading' || status === 'installing';
}

/** The downloaded share in whole percent, at most 100; 0 while the total is unknown. */
export function downloadProgress(downloaded: number, total: number | null): number {
  if (!total || total <= 0) return 0;
  return Math.min(100, Math.round((downloaded / total) * 100));
}
