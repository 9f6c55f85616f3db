import { createJSONStorage, type PersistOptions, type StateStorage } from 'zustand/middleware';

/**
 * The one storage adapter of every persisted store: zustand's `persist` keeps each
 * store under its own local-storage key as {"state": …, "version": …}, lays an entry
 * of the current version over the defaults, and sends an entry of another version
 * through the store's one migration step, writing the result back at once.
 */

function defaultBackend(): Storage | undefined {
  try {
    return typeof localStorage !== 'undefined' ? localStorage : undefined;
  } catch {
    return undefined;
  }
}

/**
 * Local storage whose failed writes (a full quota) are logged and dropped: the store
 * keeps its in-memory state and the other stores keep saving.
 */
export function guardedStorage(backend: StateStorage | undefined = defaultBackend()): StateStorage {
  return {
    getItem: (name) => {
      try {
        return backend?.getItem(name) ?? null;
      } catch (error) {
        console.error(`[Vorla storage] could not read "${name}":`, error);
        return null;
      }
    },
    setItem: (name, value) => {
      try {
        backend?.setItem(name, value);
      } catch (error) {
        console.error(`[Vorla storage] could not save "${name}":`, error);
      }
    },
    removeItem: (name) => {
      try {
        backend?.removeItem(name);
      } catch (error) {
        console.error(`[Vorla storage] could not remove "${name}":`, error);
      }
    },
  };
}

export interface PersistedStoreOptions<S, P = Partial<S>> {
  /** The local-storage key. */
  name: string;
  version: number;
  /** The store's one migration step; without it an entry of another version keeps the defaults. */
  migrate?: (stored: unknown, version: number) => P | Promise<P>;
  /** The fields written after every change (the whole state when absent). */
  partialize?: (state: S) => P;
  /** Tests pass their own backend; the page uses local storage. */
  storage?: StateStorage;
  onRehydrateStorage?: PersistOptions<S, P>['onRehydrateStorage'];
}

/** Options for zustand's `persist` that every persisted store of the page uses. */
export function persistOptions<S, P = Partial<S>>(options: PersistedStoreOptions<S, P>): PersistOptions<S, P> {
  const backend = guardedStorage(options.storage ?? defaultBackend());
  return {
    name: options.name,
    version: options.version,
    storage: createJSONStorage<P>(() => backend),
    ...(options.migrate ? { migrate: options.migrate as PersistOptions<S, P>['migrate'] } : {}),
    ...(options.partialize ? { partialize: options.partialize } : {}),
    ...(options.onRehydrateStorage ? { onRehydrateStorage: options.onRehydrateStorage } : {}),
  };
}
