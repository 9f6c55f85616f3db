// @vitest-environment node
import type { StateStorage } from 'zustand/middleware';
import { describe, expect, it, vi } from 'vitest';
import { useLocalChangeStore } from '../shell/localChanges';
import {
  CONNECTIONS_STORAGE_KEY,
  createConnectionStore,
  hostProtocol,
  hostSecretLabel,
  normalizeHostRecord,
  normalizePersonalHost,
  normalizeTeamHost,
  proxySecretLabel,
  type HostRecordInput,
} from './connectionStore';

function memory(initial: Record<string, string> = {}): StateStorage & { data: Record<string, string> } {
  const data = { ...initial };
  return {
    data,
    getItem: (k) => data[k] ?? null,
    setItem: (k, v) => void (data[k] = v),
    removeItem: (k) => void delete data[k],
  };
}

const base: HostRecordInput = {
  id: 'h1',
  name: 'web',
  host: '10.0.0.1',
  port: 22,
  username: 'root',
  authMethod: 'password',
  createdAt: 1,
  updatedAt: 2,
};

function stored(data: Record<string, string>) {
  return JSON.parse(data[CONNECTIONS_STORAGE_KEY]) as { state: { connections: Record<string, unknown>[] }; version: number };
}

const changes = () => useLocalChangeStore.getState().localChangeToken;

describe('host record normalisation', () => {
  it.each<[string, HostRecordInput, Record<string, unknown>]>([
    [
      'group folded into groups, trimmed and unique',
      { groups: ['db', ' Prod ', '', 'db'], group: 'Prod' },
      { groups: ['db', 'Prod'], group: 'db' },
    ],
    ['single old group becomes the list', { group: ' ops ' }, { groups: ['ops'], group: 'ops' }],
    [
      'blank groups and tags are removed',
      { groups: [' ', ''], group: '', tags: ['  '] },
      { groups: undefined, group: undefined, tags: undefined },
    ],
    ['tags trimmed and unique', { tags: [' a', 'a ', 'b'] }, { tags: ['a', 'b'] }],
    ['proxy with a blank host is removed', { proxy: { type: 'http', host: '  ', port: 8080 } as never }, { proxy: undefined }],
    [
      'proxy without type is a jump host; blanks dropped, other keys dropped',
      {
        proxy: { host: ' jump ', port: 2222, username: ' me ', passwordRef: ' ', extra: 1 } as never,
      },
      { proxy: { type: 'ssh', host: 'jump', port: 2222, username: 'me' } },
    ],
    ['protocol and encoding defaults', {}, { protocol: 'ssh', encoding: 'utf-8' }],
    ['given protocol and encoding kept', { protocol: 'telnet', encoding: 'gbk' }, { protocol: 'telnet', encoding: 'gbk' }],
    [
      'texts trimmed, blank ones removed',
      { domain: ' CORP ', startupCommand: '  ', startupSnippetId: ' s1 ' },
      { domain: 'CORP', startupCommand: undefined, startupSnippetId: 's1' },
    ],
  ])('%s', (_name, input, expected) => {
    const result = normalizeHostRecord({ ...base, ...input }) as unknown as Record<string, unknown>;
    for (const [key, value] of Object.entries(expected)) {
      if (value === undefined) expect(result).not.toHaveProperty(key);
      else expect(result[key]).toEqual(value);
    }
    expect(result.host).toBe('10.0.0.1');
  });

  it.each<[string, HostRecordInput, number, number]>([
    ['no times, but a last connection', { createdAt: undefined, updatedAt: undefined, lastConnected: 50 }, 50, 50],
    ['no times at all', { createdAt: undefined, updatedAt: undefined }, 999, 999],
    ['created only', { createdAt: 7, updatedAt: undefined }, 7, 7],
    ['both kept', {}, 1, 2],
  ])('personal timestamps: %s', (_name, input, createdAt, updatedAt) => {
    const host = normalizePersonalHost({ ...base, ...input }, 999);
    expect([host.createdAt, host.updatedAt]).toEqual([createdAt, updatedAt]);
  });

  it('personal scope drops team fields but keeps clear secrets for the conversion; team scope keeps them', () => {
    const input = {
      ...base,
      sourceScope: 'team',
      teamId: 't',
      teamName: 'T',
      readOnly: true,
      sharedPassword: 'pw',
      password: 'old',
    } as HostRecordInput;
    const personal = normalizePersonalHost(input);
    expect(personal).toMatchObject({ sourceScope: 'personal', readOnly: false, sharedPassword: 'pw', password: 'old' });
    expect(personal).not.toHaveProperty('teamId');
    expect(personal).not.toHaveProperty('teamName');
    expect(normalizeTeamHost(input)).toMatchObject({ sourceScope: 'team', teamId: 't', readOnly: true, sharedPassword: 'pw' });
  });

  it('labels and protocol tests', () => {
    expect(hostSecretLabel({ username: 'root', host: 'a', port: 22 })).toBe('root@a:22');
    expect(proxySecretLabel({ name: 'web', username: 'root', host: 'a', port: 22 })).toBe('web proxy');
    expect(proxySecretLabel({ name: '  ', username: 'root', host: 'a', port: 22 })).toBe('root@a:22 proxy');
    expect([hostProtocol({}), hostProtocol({ protocol: 'rdp' })]).toEqual(['ssh', 'rdp']);
  });
});

describe('loading "vorla-connections"', () => {
  const legacy = { ...base, groups: [' a ', 'a'], proxy: { host: 'j', port: 22 } };

  it.each([3, 5])('version %i is migrated and written back as version 4', (version) => {
    const storage = memory({ [CONNECTIONS_STORAGE_KEY]: JSON.stringify({ state: { connections: [legacy] }, version }) });
    const store = createConnectionStore({ storage });
    const host = store.getState().connections[0];
    expect(host).toMatchObject({ groups: ['a'], group: 'a', proxy: { type: 'ssh', host: 'j' }, sourceScope: 'personal', readOnly: false });
    expect(store.getState().activeConnectionId).toBeNull();
    const written = stored(storage.data);
    expect(written.version).toBe(4);
    expect(written.state.connections[0]).toMatchObject({ groups: ['a'], sourceScope: 'personal' });
    expect(written.state).not.toHaveProperty('sharedConnections');
  });

  it('version 4 is taken as stored, without normalisation', () => {
    const text = JSON.stringify({ state: { connections: [legacy], activeConnectionId: 'h1' }, version: 4 });
    const storage = memory({ [CONNECTIONS_STORAGE_KEY]: text });
    const store = createConnectionStore({ storage });
    expect(store.getState().connections[0].groups).toEqual([' a ', 'a']);
    expect(store.getState().activeConnectionId).toBe('h1');
    expect(storage.data[CONNECTIONS_STORAGE_KEY]).toBe(text);
  });

  it.each([
    ['nothing stored', {}],
    ['a value that does not parse', { [CONNECTIONS_STORAGE_KEY]: '{not json' }],
  ])('%s leaves the store empty', (_name, initial) => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const store = createConnectionStore({ storage: memory(initial) });
    expect(store.getState().connections).toEqual([]);
    expect(store.getState().sharedConnections).toEqual([]);
    error.mockRestore();
  });
});

describe('connection store operations', () => {
  it('adds with a fresh UUID at the end, notifying sync, and persists at once', () => {
    const storage = memory();
    const store = createConnectionStore({ storage });
    store.getState().addConnection({ ...base });
    const before = changes();
    const id = store.getState().addConnection({ ...base, id: undefined, createdAt: undefined, updatedAt: undefined });
    expect(changes()).toBe(before + 1);
    expect(id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    const list = store.getState().connections;
    expect(list.map((h) => h.id)).toEqual(['h1', id]);
    expect(list[1].createdAt).toBe(list[1].updatedAt);
    expect(stored(storage.data).state.connections.map((h) => h.id)).toEqual(['h1', id]);
  });

  it('updates by patch: undefined removes a field, the rest normalised, updatedAt bumped; an unknown id is a no-op', () => {
    const store = createConnectionStore({ storage: memory() });
    store.getState().setConnections([{ ...base, passwordRef: 'conn:h1:password', tags: ['x'] }]);
    const before = changes();
    store.getState().updateConnection('h1', { passwordRef: undefined, tags: [' y ', 'y'] });
    const host = store.getState().connections[0];
    expect(host).not.toHaveProperty('passwordRef');
    expect(host.tags).toEqual(['y']);
    expect(host.updatedAt).toBeGreaterThan(2);
    expect(changes()).toBe(before + 1);
    const list = store.getState().connections;
    store.getState().updateConnection('nope', { name: 'x' });
    expect(store.getState().connections).toBe(list);
    expect(changes()).toBe(before + 1);
  });

  it.each<[string, HostRecordInput, string[] | undefined]>([
    ['dropping the first group', { groups: ['b'] }, ['b']],
    ['clearing every group', { groups: [] }, undefined],
    ['setting the old single field', { group: 'c' }, ['a', 'b', 'c']],
  ])('a groups patch sticks: %s', (_name, patch, groups) => {
    const store = createConnectionStore({ storage: memory() });
    store.getState().setConnections([{ ...base, groups: ['a', 'b'] }]);
    store.getState().updateConnection('h1', patch);
    const host = store.getState().connections[0];
    expect(host.groups).toEqual(groups);
    expect(host.group).toBe(groups?.[0]);
  });

  it.each([
    ['the active host', 'h1', null],
    ['another host', 'h2', 'h1'],
  ])('removing %s', (_name, removed, active) => {
    const onRemoved = vi.fn();
    const store = createConnectionStore({ storage: memory(), onRemoved });
    store.getState().setConnections([base, { ...base, id: 'h2' }]);
    store.getState().setActiveConnection('h1');
    store.getState().removeConnection(removed);
    expect(store.getState().activeConnectionId).toBe(active);
    expect(store.getState().connections.map((h) => h.id)).toEqual(['h1', 'h2'].filter((id) => id !== removed));
    expect(onRemoved).toHaveBeenCalledWith(expect.objectContaining({ id: removed }), store.getState().connections);
  });

  it('team hosts stay in memory and update by their id or their origin id', () => {
    const storage = memory();
    const store = createConnectionStore({ storage });
    store.getState().setSharedConnections([{ ...base, id: 'team:t1:h9', sharedOriginId: 'h9', teamId: 't1', readOnly: true }]);
    const before = changes();
    store.getState().updateSharedConnection('h9', { detectedOs: 'debian' });
    expect(store.getState().sharedConnections[0]).toMatchObject({ detectedOs: 'debian', sourceScope: 'team', teamId: 't1' });
    expect(changes()).toBe(before);
    store.getState().setActiveConnection('x');
    expect(stored(storage.data).state).not.toHaveProperty('sharedConnections');
  });
});
