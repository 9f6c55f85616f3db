import { create } from 'zustand';

/**
 * A counter of local changes to personal synced data (memory only). The stores and views that
 * make such changes bump it; sync watches it and pushes shortly after the last one.
 */
export interface LocalChangeState {
  localChangeToken: number;
}

export const useLocalChangeStore = create<LocalChangeState>()(() => ({ localChangeToken: 0 }));

/** Called once per change of personal synced data. */
export function notifyLocalChange(): void {
  useLocalChangeStore.setState((s) => ({ localChangeToken: s.localChangeToken + 1 }));
}
