import { create } from 'zustand';
import { persist } from 'zustand/middleware';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { persistOptions, registerStorageRelief, type ShapeCheck, type StorageBackend } from './storage';
import { useStorageNoticeStore } from './storageNotices';

interface Counter {
  count: number;
  label: string;
  /** Memory only. */
  busy: boolean;
  bump: () => void;
}

type Memory = StorageBackend & { data: Record<string, string>; writes: string[] };

/** Local storage in memory; `capacity` (characters of keys and values) makes it fill up. */
function memory(initial: Record<string, string> = {}, options: { failWrites?: boolean; capacity?: number } = {}): Memory {
  const data: Record<string, string> = { ...initial };
  const used = () => Object.entries(data).reduce((sum, [k, v]) => sum + k.length + v.length, 0);
  return {
    data,
    writes: [],
    get length() {
      return Object.keys(data).length;
    },
    key: (i) => Object.keys(data)[i] ?? null,
    getItem: (k) => data[k] ?? null,
    setItem(k, v) {
      if (options.failWrites) throw new DOMException('full', 'QuotaExceededError');
      const after = used() - (k in data ? k.length + data[k].length : 0) + k.length + v.length;
      if (options.capacity !== undefined && after > options.capacity) {
        throw new DOMException('full', 'QuotaExceededError');
      }
      data[k] = v;
      this.writes.push(k);
    },
    removeItem: (k) => void delete data[k],
  };
}

function counterStore(
  storage: StorageBackend,
  options: { migrate?: (stored: unknown, version: number) => Partial<Counter>; shape?: ShapeCheck<Partial<Counter>>; name?: string } = {},
) {
  return create<Counter>()(
    persist(
      (set) => ({ count: 0, label: 'default', busy: false, bump: () => set((s) => ({ count: s.count + 1 })) }),
      persistOptions<Counter, Partial<Counter>>({
        name: options.name ?? 'k',
        version: 2,
        storage,
        migrate: options.migrate,
        shape: options.shape,
        partialize: (s) => ({ count: s.count, label: s.label }),
      }),
    ),
  );
}

const backups = (storage: Memory, key = 'k') => Object.keys(storage.data).filter((k) => k.startsWith(`${key}.damaged-`));
const notices = () => useStorageNoticeStore.getState().notices.map(({ kind, key, backup, count }) => ({ kind, key, backup, count }));

afterEach(() => {
  useStorageNoticeStore.setState({ notices: [] });
  vi.restoreAllMocks();
});

describe('persisted store adapter', () => {
  it.each([
    ['current version laid over the defaults', { state: { count: 5 }, version: 2 }, undefined, { count: 5, label: 'default' }, false],
    [
      'other version goes through migration and is written back',
      { state: { count: 5 }, version: 1 },
      (s: unknown) => ({ count: (s as Counter).count * 10 }),
      { count: 50, label: 'default' },
      true,
    ],
    [
      'other version without a migration keeps the defaults',
      { state: { count: 5 }, version: 1 },
      undefined,
      { count: 0, label: 'default' },
      false,
    ],
  ])('%s', (_name, stored, migrate, expected, writtenBack) => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const storage = memory({ k: JSON.stringify(stored) });
    const store = counterStore(storage, { migrate: migrate as never });
    expect({ count: store.getState().count, label: store.getState().label }).toEqual(expected);
    if (writtenBack) expect(JSON.parse(storage.data.k)).toEqual({ state: expected, version: 2 });
    else expect(JSON.parse(storage.data.k)).toEqual(stored);
    expect(notices()).toEqual([]);
  });

  it('a failing write is logged, the in-memory state kept', () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const store = counterStore(memory({}, { failWrites: true }));
    store.getState().bump();
    store.getState().bump();
    expect(store.getState().count).toBe(2);
    expect(error).toHaveBeenCalledWith('[Vorla storage] could not save "k":', expect.any(DOMException));
  });

  it.each([
    ['cut short', '{"state":{"count":7,"lab'],
    ['without its envelope', '{"count":7,"label":"mine"}'],
    ['with a version that is no number', '{"state":{"count":7},"version":"2"}'],
    ['a bare value', '7'],
    ['a list', '[{"count":7}]'],
  ])('a value %s is kept aside, told once and not written over until the store changes', (_name, raw) => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const storage = memory({ k: raw, other: 'x' });
    const store = counterStore(storage);
    expect(store.persist.hasHydrated()).toBe(true);
    expect(store.getState().count).toBe(0);
    const [backup] = backups(storage);
    expect(backup).toMatch(/^k\.damaged-\d{4}-\d\d-\d\dT/);
    expect(storage.data[backup]).toBe(raw);
    expect(notices()).toEqual([{ kind: 'unreadable', key: 'k', backup, count: undefined }]);

    // Memory-only changes and writes of the defaults leave the stored text alone.
    store.setState({ busy: true });
    store.setState({ count: 0 });
    expect(storage.data.k).toBe(raw);

    // The same value at the next start is not copied a second time.
    counterStore(storage);
    expect(backups(storage)).toEqual([backup]);
    expect(notices()).toHaveLength(1);

    // A real change of the store is written.
    store.getState().bump();
    expect(JSON.parse(storage.data.k)).toEqual({ state: { count: 1, label: 'default' }, version: 2 });
    expect(storage.data[backup]).toBe(raw);
  });

  it('a migration that throws is treated like an unreadable value', () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const raw = JSON.stringify({ state: { count: 3 }, version: 1 });
    const storage = memory({ k: raw });
    const store = counterStore(storage, {
      migrate: () => {
        throw new Error('no');
      },
    });
    expect(store.persist.hasHydrated()).toBe(true);
    expect(storage.data.k).toBe(raw);
    expect(backups(storage).map((key) => storage.data[key])).toEqual([raw]);
  });

  it('a shape check that leaves parts out keeps the raw text aside and the good parts in the store', () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const raw = JSON.stringify({ state: { count: 4, label: 17 }, version: 2 });
    const storage = memory({ k: raw });
    const store = counterStore(storage, {
      shape: (state, lost) => {
        const s = { ...(state as Record<string, unknown>) };
        if (typeof s.label !== 'string') {
          delete s.label;
          lost();
        }
        return s as Partial<Counter>;
      },
    });
    expect({ count: store.getState().count, label: store.getState().label }).toEqual({ count: 4, label: 'default' });
    const [backup] = backups(storage);
    expect(storage.data[backup]).toBe(raw);
    expect(notices()).toEqual([{ kind: 'loadedPartly', key: 'k', backup, count: undefined }]);
    store.setState({ busy: true });
    expect(storage.data.k).toBe(raw);
  });

  it('a change of memory-only members never rewrites the stored value', () => {
    const storage = memory({ k: JSON.stringify({ state: { count: 2, label: 'x' }, version: 2 }) });
    const store = counterStore(storage);
    store.setState({ busy: true });
    store.setState({ busy: false });
    expect(storage.writes).toEqual([]);
    store.getState().bump();
    expect(storage.writes).toEqual(['k']);
  });

  it('a full storage first frees room through the reliefs, says so, and then saves', () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    // "old" stands for the conversations: the relief drops 50 characters of it per call.
    const storage = memory({ old: 'o'.repeat(200) }, { capacity: 260 });
    const unregister = registerStorageRelief(() => {
      if (storage.data.old.length === 0) return 0;
      storage.data.old = storage.data.old.slice(50);
      return 1;
    });
    try {
      const store = counterStore(storage);
      store.setState({ label: 'l'.repeat(60) });
      expect(JSON.parse(storage.data.k).state.label).toHaveLength(60);
      expect(storage.data.old.length).toBeLessThan(200);
      const removed = (200 - storage.data.old.length) / 50;
      expect(notices()).toEqual([{ kind: 'trimmed', key: 'k', backup: undefined, count: removed }]);
    } finally {
      unregister();
    }
  });

  it('a save that fails for good is told once per store and withdrawn by a later save', () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const storage = memory({}, { capacity: 80 });
    const store = counterStore(storage);
    store.setState({ label: 'l'.repeat(100) });
    store.setState({ label: 'm'.repeat(100) });
    expect(storage.data.k).toBeUndefined();
    expect(notices()).toEqual([{ kind: 'saveFailed', key: 'k', backup: undefined, count: undefined }]);
    store.setState({ label: 'short' });
    expect(JSON.parse(storage.data.k).state.label).toBe('short');
    expect(notices()).toEqual([]);
  });
});
