import { create } from 'zustand';

/**
 * What the storage adapter has to tell the user: a stored value it could not read (and where
 * it kept it), a save that failed, conversations removed to make room. Memory only.
 */
export type StorageNoticeKind = 'unreadable' | 'loadedPartly' | 'saveFailed' | 'trimmed';

export interface StorageNotice {
  id: number;
  kind: StorageNoticeKind;
  /** The local-storage key of the store concerned. */
  key: string;
  /** Where an unreadable value was kept. */
  backup?: string;
  /** Conversations removed so far. */
  count?: number;
}

export type StorageReport = Omit<StorageNotice, 'id'> | { kind: 'saved'; key: string };

interface StorageNoticeState {
  notices: StorageNotice[];
  dismiss: (id: number) => void;
}

// Stores whose failed save the user has dismissed: not told again until a save succeeds.
const dismissedFailures = new Set<string>();

export const useStorageNoticeStore = create<StorageNoticeState>()((set) => ({
  notices: [],
  dismiss: (id) =>
    set((s) => {
      for (const notice of s.notices) if (notice.id === id && notice.kind === 'saveFailed') dismissedFailures.add(notice.key);
      return { notices: s.notices.filter((notice) => notice.id !== id) };
    }),
}));

let nextId = 1;

/**
 * Adds or updates a notice: one per store and kind, so a store that keeps failing to save
 * says so once; a later successful save of that store withdraws its failure notice.
 */
export function reportStorageNotice(report: StorageReport): void {
  const { notices } = useStorageNoticeStore.getState();
  if (report.kind === 'saved') {
    dismissedFailures.delete(report.key);
    if (notices.some((n) => n.kind === 'saveFailed' && n.key === report.key)) {
      useStorageNoticeStore.setState({ notices: notices.filter((n) => !(n.kind === 'saveFailed' && n.key === report.key)) });
    }
    return;
  }
  if (report.kind === 'saveFailed' && dismissedFailures.has(report.key)) return;
  const index = notices.findIndex((n) => n.kind === report.kind && n.key === report.key);
  if (index < 0) {
    useStorageNoticeStore.setState({ notices: [...notices, { ...report, id: nextId++ }] });
    return;
  }
  const current = notices[index];
  const next: StorageNotice =
    report.kind === 'trimmed' ? { ...current, count: (current.count ?? 0) + (report.count ?? 0) } : { ...current, ...report };
  if (report.kind === 'saveFailed') return;
  useStorageNoticeStore.setState({ notices: notices.map((n, i) => (i === index ? next : n)) });
}
