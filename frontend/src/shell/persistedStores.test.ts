import { afterEach, describe, expect, it, vi } from 'vitest';
import { createAuthSessionStore } from '../account/authSessionStore';
import { createAgentHistoryStore, trimOldestConversations, type AgentConversation } from '../agent/agentHistoryStore';
import { createPortForwardRuleStore } from '../forwards/portForwardRuleStore';
import { createConnectionStore, type HostRecord } from '../hosts/connectionStore';
import { createKeychainMirrorStore } from '../keychain/keychainMirror';
import { createLocalConnectionLogStore } from '../logs/localConnectionLogStore';
import { createSettingsStore } from './settingsStore';
import { registerStorageRelief, type StorageBackend } from './storage';
import { useStorageNoticeStore } from './storageNotices';

// What a real profile can hold: values cut short, written by another version or in another
// shape. Each store must start, keep what is sound and leave the stored text recoverable.

function memory(initial: Record<string, string>, capacity = Infinity): StorageBackend & { data: Record<string, string> } {
  const data = { ...initial };
  const used = () => Object.entries(data).reduce((sum, [k, v]) => sum + k.length + v.length, 0);
  return {
    data,
    get length() {
      return Object.keys(data).length;
    },
    key: (i) => Object.keys(data)[i] ?? null,
    getItem: (k) => data[k] ?? null,
    setItem: (k, v) => {
      if (used() - (k in data ? k.length + data[k].length : 0) + k.length + v.length > capacity) {
        throw new DOMException('The quota has been exceeded.', 'QuotaExceededError');
      }
      data[k] = v;
    },
    removeItem: (k) => void delete data[k],
  };
}

const envelope = (state: unknown, version: number) => JSON.stringify({ state, version });
const host = (id: string, name = id): HostRecord => ({
  id,
  name,
  protocol: 'ssh',
  host: `${id}.lan`,
  port: 22,
  username: 'root',
  authMethod: 'password',
  encoding: 'utf-8',
  createdAt: 1,
  updatedAt: 1,
  sourceScope: 'personal',
  readOnly: false,
});
const rule = {
  id: 'r1',
  name: 'web',
  connectionId: 'h1',
  kind: 'local',
  bindHost: '127.0.0.1',
  bindPort: 8080,
  targetHost: '127.0.0.1',
  targetPort: 80,
  createdAt: 1,
  updatedAt: 2,
};
const entry = {
  id: 'kc:1',
  label: 'key',
  kind: 'KEY',
  encryptedValue: { version: 1, algorithm: 'AES-GCM', iv: 'aXY=', ciphertext: 'Y3Q=' },
  connectionId: null,
  publicKey: null,
  createdAt: 1,
  updatedAt: 5,
  lastUsedAt: null,
};
const log = {
  id: 'l1',
  user_id: 'local-user',
  username: '',
  email: '',
  action: 'connected',
  session_type: 'ssh',
  connection_name: 'web',
  connection_host: 'web.lan',
  connection_port: 22,
  connection_username: 'root',
  device_name: 'Linux',
  repeat_count: 1,
  created_at: '2026-01-01T00:00:00.000Z',
};
const conversation = {
  id: 'c1',
  title: 'hi',
  modelId: null,
  updatedAt: 3,
  messages: [{ id: 'm1', role: 'user', content: 'hi', createdAt: 3 }],
  agentNotes: [],
};

type Case = [name: string, key: string, raw: string, load: (storage: StorageBackend) => unknown, expected: unknown];

const cases: Case[] = [
  [
    'hosts as an object',
    'vorla-connections',
    envelope({ connections: { a: host('a') }, activeConnectionId: null }, 4),
    (s) => createConnectionStore({ storage: s }).getState().connections,
    [],
  ],
  [
    'hosts holding null and a number among sound records',
    'vorla-connections',
    envelope({ connections: [null, host('a'), 7, host('b')], activeConnectionId: 'a' }, 4),
    (s) =>
      createConnectionStore({ storage: s })
        .getState()
        .connections.map((h) => h.id),
    ['a', 'b'],
  ],
  [
    'a host whose members have the wrong types',
    'vorla-connections',
    envelope({ connections: [{ ...host('a'), name: 5, port: '22', tags: ['x', 3], proxy: 'jump' }], activeConnectionId: 9 }, 4),
    (s) => {
      const { connections, activeConnectionId } = createConnectionStore({ storage: s }).getState();
      const [h] = connections;
      return { name: h.name, port: h.port, tags: h.tags, proxy: h.proxy, activeConnectionId };
    },
    { name: '', port: undefined, tags: ['x'], proxy: undefined, activeConnectionId: null },
  ],
  [
    'mirror entries null',
    'vorla-keychain-sync-mirror',
    envelope({ entries: null }, 1),
    (s) => createKeychainMirrorStore({ storage: s }).getState().entries,
    [],
  ],
  [
    'mirror entries with a bad encrypted value',
    'vorla-keychain-sync-mirror',
    envelope({ entries: [{ ...entry, encryptedValue: 'secret' }, 'x'] }, 1),
    (s) =>
      createKeychainMirrorStore({ storage: s })
        .getState()
        .entries.map((e) => [e.id, e.encryptedValue]),
    [['kc:1', null]],
  ],
  [
    'forward rules as an object',
    'vorla-port-forwarding',
    envelope({ rules: { r1: rule } }, 2),
    (s) => createPortForwardRuleStore({ storage: s }).getState().rules,
    [],
  ],
  [
    'forward rules with a bad element',
    'vorla-port-forwarding',
    envelope({ rules: [rule, null, { ...rule, id: 'r2', bindPort: 'x' }] }, 2),
    (s) =>
      createPortForwardRuleStore({ storage: s })
        .getState()
        .rules.map((r) => [r.id, r.bindPort]),
    [
      ['r1', 8080],
      ['r2', 0],
    ],
  ],
  [
    'logs null',
    'vorla-local-connection-logs',
    envelope({ logs: null }, 1),
    (s) => createLocalConnectionLogStore({ storage: s }).getState().logs,
    [],
  ],
  [
    'logs with a bad element',
    'vorla-local-connection-logs',
    envelope({ logs: [log, [1], { ...log, id: 'l2', connection_name: null }] }, 1),
    (s) =>
      createLocalConnectionLogStore({ storage: s })
        .getState()
        .logs.map((l) => [l.id, l.connection_name]),
    [
      ['l1', 'web'],
      ['l2', ''],
    ],
  ],
  [
    'conversations as a list',
    'vorla-agent-history',
    envelope({ hostConversations: [conversation] }, 1),
    (s) => createAgentHistoryStore(s).getState().hostConversations,
    {},
  ],
  [
    'a conversation with bad messages',
    'vorla-agent-history',
    envelope(
      { hostConversations: { local: [{ ...conversation, messages: [null, { id: 'm2', role: 'user', content: 5, createdAt: 4 }] }, 'x'] } },
      1,
    ),
    (s) =>
      createAgentHistoryStore(s)
        .getState()
        .hostConversations.local.map((c) => c.messages.map((m) => [m.id, m.content])),
    [[['m2', '']]],
  ],
  [
    'settings with wrong-typed members',
    'vorla-settings',
    envelope({ language: 3, terminalTheme: 'vorla-light', syncEnabled: 'no', agentCustomModels: {} }, 9),
    (s) => {
      const state = createSettingsStore({ storage: s, detectLanguage: () => 'en' }).getState();
      return [state.language, state.terminalTheme, state.syncEnabled, state.agentCustomModels, state.hasHydrated];
    },
    ['en', 'vorla-light', true, [], true],
  ],
];

afterEach(() => {
  useStorageNoticeStore.setState({ notices: [] });
  vi.restoreAllMocks();
});

describe('persisted stores on a damaged profile', () => {
  it.each(cases)('%s: the view gets sound data, the raw text is kept aside', (_name, key, raw, load, expected) => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const storage = memory({ [key]: raw });
    expect(load(storage)).toEqual(expected);
    const backups = Object.keys(storage.data).filter((k) => k.startsWith(`${key}.damaged-`));
    expect(backups.map((k) => storage.data[k])).toEqual([raw]);
    expect(storage.data[key]).toBe(raw);
    expect(useStorageNoticeStore.getState().notices.map((n) => [n.kind, n.key])).toEqual([['loadedPartly', key]]);
  });

  it('sound values of the current version load without a notice or a copy', () => {
    const storage = memory({
      'vorla-connections': envelope({ connections: [host('a')], activeConnectionId: 'a' }, 4),
      'vorla-keychain-sync-mirror': envelope({ entries: [entry] }, 1),
      'vorla-port-forwarding': envelope({ rules: [rule] }, 2),
      'vorla-local-connection-logs': envelope({ logs: [log] }, 1),
      'vorla-agent-history': envelope({ hostConversations: { local: [conversation] } }, 1),
    });
    const before = { ...storage.data };
    expect(createConnectionStore({ storage }).getState().connections).toEqual([host('a')]);
    expect(createKeychainMirrorStore({ storage }).getState().entries).toEqual([entry]);
    expect(createPortForwardRuleStore({ storage }).getState().rules).toEqual([rule]);
    expect(createLocalConnectionLogStore({ storage }).getState().logs).toEqual([log]);
    expect(createAgentHistoryStore(storage).getState().hostConversations).toEqual({ local: [conversation] });
    expect(storage.data).toEqual(before);
    expect(useStorageNoticeStore.getState().notices).toEqual([]);
  });

  it('a truncated host list is not written over by a change of the team hosts, only by a change of the hosts', () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const raw = envelope({ connections: [host('a'), host('b')], activeConnectionId: null }, 4).slice(0, 150);
    const storage = memory({ 'vorla-connections': raw });
    const store = createConnectionStore({ storage });
    expect(store.getState().connections).toEqual([]);
    store.getState().setSharedConnections([]);
    store.getState().setSharedConnections([{ ...host('t'), sourceScope: 'team' }]);
    expect(storage.data['vorla-connections']).toBe(raw);
    store.getState().addConnection(host('new'));
    expect(JSON.parse(storage.data['vorla-connections']).state.connections.map((h: { id: string }) => h.id)).toEqual(['new']);
    expect(
      Object.entries(storage.data)
        .filter(([k]) => k.startsWith('vorla-connections.damaged-'))
        .map(([, v]) => v),
    ).toEqual([raw]);
  });

  it.each([
    ['cut short', '{"state":{"user":{"id":"u1"'],
    ['without its envelope', '{"user":{"id":"u1"},"refreshTokenRef":"auth:vorla-api:refresh-token"}'],
  ])('a sign-in record %s still marks the session and the settings stores loaded', (_name, raw) => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const auth = createAuthSessionStore({ storage: memory({ 'vorla-auth': raw }) });
    expect(auth.getState().hasHydrated).toBe(true);
    expect(auth.getState().user).toBeNull();
    const settings = createSettingsStore({ storage: memory({ 'vorla-settings': raw }), detectLanguage: () => 'en' });
    expect(settings.getState().hasHydrated).toBe(true);
  });

  it.each([0, 2])('a mirror of version %i is migrated and written back as version 1', (version) => {
    const older = { ...entry, id: 'kc:0', updatedAt: 1 };
    const storage = memory({ 'vorla-keychain-sync-mirror': envelope({ entries: [older, entry] }, version) });
    const store = createKeychainMirrorStore({ storage });
    expect(store.getState().entries.map((e) => e.id)).toEqual(['kc:1', 'kc:0']);
    expect(JSON.parse(storage.data['vorla-keychain-sync-mirror'])).toEqual({ state: { entries: [entry, older] }, version: 1 });
  });
});

describe('persisted stores on a full local storage', () => {
  const chat = (id: string, updatedAt: number): AgentConversation => ({
    id,
    title: id,
    modelId: null,
    updatedAt,
    agentNotes: [],
    messages: [{ id: `${id}-m`, role: 'user', content: 'x'.repeat(400), createdAt: updatedAt }],
  });
  const storedChats = (storage: { data: Record<string, string> }) =>
    JSON.parse(storage.data['vorla-agent-history']).state.hostConversations.local.map((c: AgentConversation) => c.id);

  function fullProfile() {
    const storage = memory({}, 3000);
    const history = createAgentHistoryStore(storage);
    history.getState().setConversations('local', [chat('c4', 4), chat('c3', 3), chat('c2', 2), chat('c1', 1)]);
    const unregister = registerStorageRelief((needed) => trimOldestConversations(history, needed));
    return { storage, history, unregister };
  }

  it('new hosts are saved by removing the oldest conversations first, and the user is told', () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const { storage, history, unregister } = fullProfile();
    try {
      const hosts = createConnectionStore({ storage });
      for (let i = 0; i < 5; i++) hosts.getState().addConnection({ ...host(`h${i}`), startupCommand: 'y'.repeat(100) });
      hosts.getState().updateConnection('h0', { name: 'renamed' });
      const saved = JSON.parse(storage.data['vorla-connections']).state.connections;
      expect(saved.map((h: { name: string }) => h.name)).toEqual(['renamed', 'h1', 'h2', 'h3', 'h4']);
      const kept = storedChats(storage);
      expect(kept.length).toBeLessThan(4);
      expect(kept).toEqual(['c4', 'c3', 'c2', 'c1'].slice(0, kept.length));
      expect(history.getState().hostConversations.local.map((c) => c.id)).toEqual(kept);
      const notices = useStorageNoticeStore.getState().notices;
      expect(notices.map((n) => [n.kind, n.count])).toEqual([['trimmed', 4 - kept.length]]);
    } finally {
      unregister();
    }
  });

  it('a new conversation that does not fit makes room by removing the oldest ones', () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const { storage, history, unregister } = fullProfile();
    try {
      history.getState().addConversation('local', chat('c5', 5));
      history.getState().addConversation('local', chat('c6', 6));
      const kept = storedChats(storage);
      expect(kept.slice(0, 2)).toEqual(['c6', 'c5']);
      expect(kept).not.toContain('c1');
      expect(history.getState().hostConversations.local.map((c) => c.id)).toEqual(kept);
      expect(useStorageNoticeStore.getState().notices.map((n) => n.kind)).toEqual(['trimmed']);
    } finally {
      unregister();
    }
  });

  it('with nothing left to remove the failed save is told, naming the store', () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const storage = memory({}, 400);
    const hosts = createConnectionStore({ storage });
    hosts.getState().addConnection({ ...host('big'), startupCommand: 'z'.repeat(500) });
    expect(hosts.getState().connections).toHaveLength(1);
    expect(storage.data['vorla-connections']).toBeUndefined();
    expect(useStorageNoticeStore.getState().notices.map((n) => [n.kind, n.key])).toEqual([['saveFailed', 'vorla-connections']]);
  });
});
