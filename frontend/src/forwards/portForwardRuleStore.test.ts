import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { StateStorage } from 'zustand/middleware';
import { useLocalChangeStore } from '../shell/localChanges';
import { createPortForwardRuleStore, newPortForwardRule, PORT_FORWARDING_STORAGE_KEY } from './portForwardRuleStore';

function memoryStorage(initial: Record<string, string> = {}): StateStorage & { data: Record<string, string> } {
  const data = { ...initial };
  return {
    data,
    getItem: (name) => data[name] ?? null,
    setItem: (name, value) => void (data[name] = value),
    removeItem: (name) => void delete data[name],
  };
}

beforeEach(() => {
  useLocalChangeStore.setState({ localChangeToken: 0 });
  vi.useRealTimers();
});

const changes = () => useLocalChangeStore.getState().localChangeToken;

describe('PortForwardRuleStore', () => {
  it('migrates a version 1 entry at load and writes it back as version 2', () => {
    vi.useFakeTimers({ now: 50_000 });
    const storage = memoryStorage({
      [PORT_FORWARDING_STORAGE_KEY]: JSON.stringify({
        state: {
          rules: [
            { id: 'r1', name: 'old', kind: 'local' },
            { id: 'r2', name: 'kept', createdAt: 10 },
          ],
        },
        version: 1,
      }),
    });
    const store = createPortForwardRuleStore({ storage });
    expect(store.getState().rules.map(({ id, createdAt, updatedAt }) => [id, createdAt, updatedAt])).toEqual([
      ['r1', 50_000, 50_000],
      ['r2', 10, 10],
    ]);
    const written = JSON.parse(storage.data[PORT_FORWARDING_STORAGE_KEY]);
    expect(written.version).toBe(2);
    expect(written.state.rules[0]).toMatchObject({ id: 'r1', createdAt: 50_000 });
    // Migration is a load, not a user change.
    expect(changes()).toBe(0);
  });

  it('signals one local change per add, update and remove, none for setRules', () => {
    vi.useFakeTimers({ now: 1_000 });
    const storage = memoryStorage();
    const store = createPortForwardRuleStore({ storage });
    store.getState().addRule(newPortForwardRule({ name: 'a', connectionId: '', id: 'a' }));
    vi.setSystemTime(2_000);
    store.getState().updateRule('a', { bindPort: 9000 });
    expect(store.getState().rules[0]).toMatchObject({ bindPort: 9000, createdAt: 1_000, updatedAt: 2_000 });
    store.getState().removeRule('a');
    expect(changes()).toBe(3);

    store.getState().setRules([{ id: 's', name: 'synced', createdAt: 7 }]);
    expect(store.getState().rules).toEqual([{ id: 's', name: 'synced', createdAt: 7, updatedAt: 7 }]);
    expect(changes()).toBe(3);
    expect(JSON.parse(storage.data[PORT_FORWARDING_STORAGE_KEY])).toEqual({
      state: { rules: [{ id: 's', name: 'synced', createdAt: 7, updatedAt: 7 }] },
      version: 2,
    });
  });
});
