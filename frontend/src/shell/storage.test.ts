import { create } from 'zustand';
import { persist, type StateStorage } from 'zustand/middleware';
import { describe, expect, it, vi } from 'vitest';
import { persistOptions } from './storage';

interface Counter {
  count: number;
  label: string;
  bump: () => void;
}

function memory(initial: Record<string, string> = {}, failWrites = false): StateStorage & { data: Record<string, string> } {
  const data = { ...initial };
  return {
    data,
    getItem: (k) => data[k] ?? null,
    setItem: (k, v) => {
      if (failWrites) throw new DOMException('full', 'QuotaExceededError');
      data[k] = v;
    },
    removeItem: (k) => void delete data[k],
  };
}

function counterStore(storage: StateStorage, migrate?: (stored: unknown, version: number) => Partial<Counter>) {
  return create<Counter>()(
    persist(
      (set) => ({ count: 0, label: 'default', bump: () => set((s) => ({ count: s.count + 1 })) }),
      persistOptions<Counter, Partial<Counter>>({
        name: 'k',
        version: 2,
        storage,
        migrate,
        partialize: (s) => ({ count: s.count, label: s.label }),
      }),
    ),
  );
}

describe('persisted store adapter', () => {
  it.each([
    ['current version laid over the defaults', { state: { count: 5 }, version: 2 }, undefined, { count: 5, label: 'default' }, false],
    ['other version goes through migration and is written back', { state: { count: 5 }, version: 1 },
      (s: unknown) => ({ count: (s as Counter).count * 10 }), { count: 50, label: 'default' }, true],
    ['other version without a migration keeps the defaults', { state: { count: 5 }, version: 1 }, undefined, { count: 0, label: 'default' }, false],
  ])('%s', (_name, stored, migrate, expected, writtenBack) => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const storage = memory({ k: JSON.stringify(stored) });
    const store = counterStore(storage, migrate as never);
    expect({ count: store.getState().count, label: store.getState().label }).toEqual(expected);
    if (writtenBack) expect(JSON.parse(storage.data.k)).toEqual({ state: expected, version: 2 });
    else expect(JSON.parse(storage.data.k)).toEqual(stored);
    error.mockRestore();
  });

  it('a failing write is logged, the in-memory state kept', () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const store = counterStore(memory({}, true));
    store.getState().bump();
    store.getState().bump();
    expect(store.getState().count).toBe(2);
    expect(error).toHaveBeenCalledWith('[Vorla storage] could not save "k":', expect.any(DOMException));
    error.mockRestore();
  });
});
