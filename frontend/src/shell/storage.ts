import type { PersistOptions, PersistStorage, StateStorage, StorageValue } from 'zustand/middleware';
import { reportStorageNotice } from './storageNotices';

/**
 * The one storage adapter of every persisted store: zustand's `persist` keeps each
 * store under its own local-storage key as {"state": …, "version": …}, lays an entry
 * of the current version over the defaults, and sends an entry of another version
 * through the store's one migration step, writing the result back at once.
 *
 * What a real profile holds is not always what was written: a value cut short by a crash,
 * a value without its envelope, a value of the right version in the wrong shape. Such a
 * value is copied under "<key>.damaged-<time>", the user is told, and the key itself is left
 * as it is until the store's persisted part really changes. A write that only repeats what
 * is stored is skipped, so a change of memory-only members never rewrites the stored value.
 */

/** Local storage, or anything with its item calls (tests); `key`/`length` find earlier copies. */
export type StorageBackend = StateStorage & { key?: (index: number) => string | null; readonly length?: number };

function defaultBackend(): StorageBackend | undefined {
  try {
    return typeof localStorage !== 'undefined' ? localStorage : undefined;
  } catch {
    return undefined;
  }
}

/** Marks what had to be left out of a loaded value; called by a store's shape check. */
export type LossReporter = () => void;

/** A store's shape check of a loaded state: returns the usable state, reports what it dropped. */
export type ShapeCheck<P> = (state: unknown, lost: LossReporter) => P;

/** Frees room in local storage (the oldest AI conversations); returns how many items it removed. */
export type StorageRelief = (charsNeeded: number) => number;

const reliefs = new Set<StorageRelief>();

/** Registers work that frees room when a save hits the quota; returns the unregister. */
export function registerStorageRelief(relief: StorageRelief): () => void {
  reliefs.add(relief);
  return () => reliefs.delete(relief);
}

export function isQuotaError(error: unknown): boolean {
  if (typeof DOMException !== 'undefined' && error instanceof DOMException) {
    return error.name === 'QuotaExceededError' || error.name === 'NS_ERROR_DOM_QUOTA_REACHED' || error.code === 22;
  }
  return (error as { name?: unknown } | null)?.name === 'QuotaExceededError';
}

export const DAMAGED_SUFFIX = '.damaged-';

function isRecord(value: unknown): value is Record<string, unknown> {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

/** A parsed value that carries the {state, version} envelope. */
function hasEnvelope(value: unknown): value is StorageValue<unknown> {
  return isRecord(value) && isRecord(value.state) && typeof value.version === 'number' && Number.isFinite(value.version);
}

// A write is happening inside the quota relief: a nested failure is only recorded.
let relieving = false;

interface KeyState {
  /** The loaded value was set aside: the serialised defaults (or shape-checked state) it stands for. */
  held: boolean;
  /** What the stored value stands for while held; set once loading has ended. */
  baseline?: string;
  /** Counts writes, so the quota relief sees a nested write of the same key. */
  writes: number;
  lastWriteOk: boolean;
}

/**
 * The storage of one persisted store: reads check the envelope and the shape, writes skip
 * repeats, hold back over a set-aside value and, on a full quota, free room and try again.
 */
export class GuardedStorage<P> implements PersistStorage<P> {
  private readonly state: KeyState = { held: false, writes: 0, lastWriteOk: true };

  constructor(
    private readonly backend: StorageBackend | undefined,
    private readonly version: number,
    private readonly check?: ShapeCheck<P>,
  ) {}

  getItem(name: string): StorageValue<P> | null {
    let raw: string | null;
    try {
      raw = this.backend?.getItem(name) as string | null;
    } catch (error) {
      console.error(`[Vorla storage] could not read "${name}":`, error);
      return null;
    }
    if (raw === null || raw === undefined) return null;
    let parsed: unknown;
    try {
      parsed = JSON.parse(raw);
    } catch {
      parsed = undefined;
    }
    if (!hasEnvelope(parsed)) {
      this.setAside(name, raw, 'unreadable');
      return null;
    }
    if (parsed.version !== this.version || !this.check) return parsed as StorageValue<P>;
    const checked = this.checkShape(name, raw, parsed.state);
    return checked === undefined ? null : { state: checked, version: parsed.version };
  }

  /** The shape check of a loaded or migrated state; a failing check counts as unreadable. */
  checkShape(name: string, raw: string | null, state: unknown): P | undefined {
    if (!this.check) return state as P;
    let lost = false;
    try {
      const result = this.check(state, () => {
        lost = true;
      });
      if (lost) this.setAside(name, raw ?? this.readRaw(name), 'partly');
      return result;
    } catch (error) {
      console.error(`[Vorla storage] could not load "${name}":`, error);
      this.setAside(name, raw ?? this.readRaw(name), 'unreadable');
      return undefined;
    }
  }

  /** A load that failed in the store's own steps (migration, merge). */
  loadFailed(name: string, error: unknown): void {
    console.error(`[Vorla storage] could not load "${name}":`, error);
    this.setAside(name, this.readRaw(name), 'unreadable');
  }

  /** Loading has ended: `value` is what the store now holds of its persisted part. */
  settle(value: StorageValue<P>): void {
    if (this.state.held) this.state.baseline = JSON.stringify(value);
  }

  setItem(name: string, value: StorageValue<P>): void {
    let text: string;
    try {
      text = JSON.stringify(value);
    } catch (error) {
      console.error(`[Vorla storage] could not save "${name}":`, error);
      return;
    }
    if (this.state.held) {
      // Over a set-aside value only a real change is written (and none while it still loads).
      if (this.state.baseline === undefined || this.state.baseline === text) return;
    } else if (this.readRaw(name) === text) {
      return;
    }
    if (this.write(name, text)) return;
    if (relieving) return;
    this.relieveAndRetry(name, text);
  }

  removeItem(name: string): void {
    try {
      this.backend?.removeItem(name);
    } catch (error) {
      console.error(`[Vorla storage] could not remove "${name}":`, error);
    }
  }

  private lastError: unknown;

  private write(name: string, text: string): boolean {
    this.state.writes++;
    try {
      this.backend?.setItem(name, text);
      this.state.held = false;
      this.state.baseline = undefined;
      this.state.lastWriteOk = true;
      reportStorageNotice({ kind: 'saved', key: name });
      return true;
    } catch (error) {
      this.lastError = error;
      this.state.lastWriteOk = false;
      return false;
    }
  }

  private relieveAndRetry(name: string, text: string): void {
    let trimmed = 0;
    if (isQuotaError(this.lastError)) {
      relieving = true;
      try {
        const needed = Math.max(1, text.length - (this.readRaw(name)?.length ?? 0));
        for (;;) {
          const before = this.state.writes;
          let removed = 0;
          for (const relief of [...reliefs]) {
            try {
              removed += relief(needed);
            } catch (error) {
              console.error('[Vorla storage] could not free room:', error);
            }
            if (removed > 0) break;
          }
          if (removed === 0) break;
          trimmed += removed;
          // The relief rewrote this very store (the conversations themselves): its newest
          // state was just written, or failed, in place of `text`.
          if (this.state.writes !== before) {
            if (this.state.lastWriteOk) break;
            continue;
          }
          if (this.write(name, text)) break;
          if (!isQuotaError(this.lastError)) break;
        }
      } finally {
        relieving = false;
      }
    }
    if (trimmed > 0) reportStorageNotice({ kind: 'trimmed', key: name, count: trimmed });
    if (!this.state.lastWriteOk) {
      console.error(`[Vorla storage] could not save "${name}":`, this.lastError);
      reportStorageNotice({ kind: 'saveFailed', key: name });
    }
  }

  private readRaw(name: string): string | null {
    try {
      return (this.backend?.getItem(name) as string | null) ?? null;
    } catch {
      return null;
    }
  }

  /** Keeps `raw` under a backup key (once per distinct value) and holds writes over the key. */
  private setAside(name: string, raw: string | null, kind: 'unreadable' | 'partly'): void {
    this.state.held = true;
    this.state.baseline = undefined;
    if (raw === null) return;
    let backup = this.existingBackup(name, raw);
    if (backup === null) {
      const candidate = `${name}${DAMAGED_SUFFIX}${new Date().toISOString()}`;
      try {
        this.backend?.setItem(candidate, raw);
        backup = candidate;
      } catch (error) {
        // No room for a copy: the value stays under its own key, which is not written over.
        console.error(`[Vorla storage] could not keep a copy of "${name}":`, error);
      }
    }
    console.error(`[Vorla storage] "${name}" could not be read as stored; kept as "${backup ?? name}"`);
    reportStorageNotice({ kind: kind === 'partly' ? 'loadedPartly' : 'unreadable', key: name, backup: backup ?? name });
  }

  private existingBackup(name: string, raw: string): string | null {
    const backend = this.backend;
    if (!backend?.key || typeof backend.length !== 'number') return null;
    try {
      for (let i = 0; i < backend.length; i++) {
        const key = backend.key(i);
        if (key?.startsWith(name + DAMAGED_SUFFIX) && backend.getItem(key) === raw) return key;
      }
    } catch {
      return null;
    }
    return null;
  }
}

export interface PersistedStoreOptions<S, P = Partial<S>> {
  /** The local-storage key. */
  name: string;
  version: number;
  /** The store's one migration step; without it an entry of another version keeps the defaults. */
  migrate?: (stored: unknown, version: number) => P;
  /** The fields written after every change (the whole state when absent). */
  partialize?: (state: S) => P;
  /** Lays the loaded state over the current one (a shallow merge when absent). */
  merge?: (stored: unknown, current: S) => S;
  /** Checks the shape of a loaded state of any version (after the migration). */
  shape?: ShapeCheck<P>;
  /** Tests pass their own backend; the page uses local storage. */
  storage?: StorageBackend;
  onRehydrateStorage?: PersistOptions<S, P>['onRehydrateStorage'];
}

/** Options for zustand's `persist` that every persisted store of the page uses. */
export function persistOptions<S, P = Partial<S>>(options: PersistedStoreOptions<S, P>): PersistOptions<S, P> {
  const storage = new GuardedStorage<P>(options.storage ?? defaultBackend(), options.version, options.shape);
  const name = options.name;
  const partialize = options.partialize ?? ((state: S) => state as unknown as P);
  const migrate = options.migrate;
  const merge = options.merge ?? ((stored: unknown, current: S) => ({ ...current, ...(stored as Partial<S>) }));
  return {
    name,
    version: options.version,
    storage,
    partialize,
    ...(migrate
      ? {
          migrate: (stored: unknown, version: number) => {
            try {
              return storage.checkShape(name, null, migrate(stored, version)) as P;
            } catch (error) {
              storage.loadFailed(name, error);
              return undefined as unknown as P;
            }
          },
        }
      : {}),
    merge: (stored, current) => {
      try {
        return merge(stored, current);
      } catch (error) {
        storage.loadFailed(name, error);
        return current;
      }
    },
    onRehydrateStorage: (before) => {
      const after = options.onRehydrateStorage?.(before);
      return (state, error) => {
        if (state) storage.settle({ state: partialize(state), version: options.version });
        after?.(state, error);
      };
    },
  };
}
