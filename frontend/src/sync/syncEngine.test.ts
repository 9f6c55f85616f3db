import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { RunningAccountService } from '../../../tests/fixtures/account-service/server.mjs';
import { completeSignIn, useAuthSessionStore } from '../account/authSessionStore';
import { setUpFakeAccountService, type KeychainBridge } from '../account/testing';
import { installAccountVaultKeySource } from '../account/vaultKeySource';
import { usePortForwardRuleStore } from '../forwards/portForwardRuleStore';
import { convertHost } from '../hosts/clearSecretConversion';
import { useConnectionStore, type HostRecord } from '../hosts/connectionStore';
import { mirrorKeychainSecret, readMirroredSecret, useKeychainMirrorStore, type KeychainMirrorEntry } from '../keychain/keychainMirror';
import { useSettingsStore } from '../shell/settingsStore';
import { useSyncAccountStore } from './syncAccountStore';
import { clearSyncCaches, mergeKeychain, runSync, shouldPull } from './syncEngine';
import { startSyncScheduler } from './syncScheduler';
import { notifyLocalChange, useLocalChangeStore } from '../shell/localChanges';
import { useSyncStatusStore } from './syncStatusStore';

const entry = (id: string, updatedAt: number, extra: Partial<KeychainMirrorEntry> = {}): KeychainMirrorEntry => ({
  id,
  label: id,
  kind: 'PASSWORD',
  encryptedValue: { version: 1, algorithm: 'AES-GCM', iv: 'aXY=', ciphertext: 'Yw==' },
  connectionId: null,
  publicKey: null,
  createdAt: 1,
  updatedAt,
  lastUsedAt: null,
  ...extra,
});

describe('smart decision', () => {
  const T = Date.parse('2026-03-01T00:00:00Z');
  const host = { id: 'h', updatedAt: T };
  const emptyRemote = { connections: [], snippets: [], keychain_entries: [], port_forwarding_rules: [] };
  const local = {
    connections: [host],
    snippets: [{ id: 's', updatedAt: T }],
    keychain: [entry('k', T)],
    rules: [{ id: 'r', createdAt: T }],
  };
  it.each([
    [
      'a new device, an account with hosts',
      { ...local, connections: [], snippets: [], keychain: [], rules: [] },
      { ...emptyRemote, connections: [host] },
      true,
    ],
    ['data here, an empty account', local, emptyRemote, false],
    [
      'equal times everywhere',
      local,
      {
        ...emptyRemote,
        connections: [host],
        connections_updated_at: new Date(T).toISOString(),
        snippets_updated_at: new Date(T).toISOString(),
        keychain_updated_at: new Date(T).toISOString(),
        port_forwarding_rules_updated_at: new Date(T).toISOString(),
      },
      false,
    ],
    ['only snippets newer', local, { ...emptyRemote, connections: [host], snippets_updated_at: new Date(T + 1).toISOString() }, true],
    ['rules newer than their createdAt', local, { ...emptyRemote, port_forwarding_rules_updated_at: new Date(T + 1).toISOString() }, true],
    ['an unparseable service time', local, { ...emptyRemote, connections_updated_at: 'yesterday' }, false],
    [
      'keychain newer, keychain not included',
      { ...local, keychain: null },
      { ...emptyRemote, keychain_updated_at: new Date(T + 1).toISOString() },
      false,
    ],
    ['keychain newer, keychain included', local, { ...emptyRemote, keychain_updated_at: new Date(T + 1).toISOString() }, true],
  ])('%s → pull %s', (_, localSide, remote, pull) => {
    expect(shouldPull(localSide, remote)).toBe(pull);
  });
});

describe('keychain merge', () => {
  it.each([
    ['a tie keeps the local entry', [entry('a', 5, { label: 'local' })], [entry('a', 5, { label: 'remote' })], [['a', 'local']]],
    [
      'a newer tombstone on the service wins',
      [entry('a', 5, { label: 'local' })],
      [entry('a', 6, { label: 'gone', encryptedValue: null, deletedAt: 6 })],
      [['a', 'gone']],
    ],
    ['an older service entry loses', [entry('a', 7, { label: 'local' })], [entry('a', 6, { label: 'remote' })], [['a', 'local']]],
    [
      'never-synced ids are dropped on both sides',
      [entry('auth:vorla-api:refresh-token', 9)],
      [entry('auth:vorla-api:x', 9), entry('b', 1)],
      [['b', 'b']],
    ],
    [
      'the result is newest first',
      [entry('old', 1), entry('new', 9)],
      [entry('mid', 5)],
      [
        ['new', 'new'],
        ['mid', 'mid'],
        ['old', 'old'],
      ],
    ],
  ])('%s', (_, localList, remote, expected) => {
    expect(mergeKeychain(localList, remote).map((e) => [e.id, e.label])).toEqual(expected);
  });
});

describe('runSync against the service', () => {
  let fake: RunningAccountService;
  let userId: string;
  let snippets: unknown[];
  let history: unknown[];
  let keychain: KeychainBridge;

  setUpFakeAccountService((service, bridge) => {
    fake = service;
    keychain = bridge;
    clearSyncCaches();
    useSyncStatusStore.setState({ lastSyncAt: null, lastSyncError: null, isSyncing: false });
    useLocalChangeStore.setState({ localChangeToken: 0 });
    usePortForwardRuleStore.setState({ rules: [] });
    snippets = [];
    history = [{ id: 'hist-1', command: 'uptime', source: 'terminal', createdAt: 1 }];
    keychain.bridge
      .on('snippets_list', () => snippets)
      .on('snippets_history_list', () => history)
      .on('snippets_import', (args) => {
        const content = JSON.parse((args.payload as { content: string }).content);
        snippets = content.snippets;
        history = content.history;
        return snippets;
      });
    installAccountVaultKeySource();
    useSyncAccountStore.setState({ accountId: null });
    userId = fake.addUser({ username: 'ada' }).id;
  });
  beforeEach(async () => {
    await completeSignIn(fake.issueTokens(userId));
  });

  const options = (mode?: 'smart' | 'pull' | 'push') => ({
    apiBaseUrl: fake.url,
    accessToken: useAuthSessionStore.getState().accessToken!,
    connections: useConnectionStore.getState().connections,
    setConnections: useConnectionStore.getState().setConnections,
    portForwardRules: usePortForwardRuleStore.getState().rules,
    setPortForwardRules: usePortForwardRuleStore.getState().setRules,
    includeKeychain: true,
    mode,
  });

  const addHost = (name: string) =>
    useConnectionStore
      .getState()
      .addConnection({ name, host: '10.0.0.1', port: 22, username: 'root', protocol: 'ssh', authMethod: 'password', encoding: 'utf-8' });

  it('pushes local data to an empty account; keychain values leave only encrypted', async () => {
    const id = addHost('web');
    await mirrorKeychainSecret({ id: `conn:${id}:password`, label: 'web', kind: 'PASSWORD', value: 'clear-pw-1', connectionId: id });
    snippets = [{ id: 'sn1', title: 'Uptime', body: 'uptime', tags: [], createdAt: 1, updatedAt: 2 }];
    await runSync(options());
    const stored = fake.collectionsOf(userId) as {
      connections: { name: string }[];
      keychain_entries: KeychainMirrorEntry[];
      snippets: unknown[];
    };
    expect(stored.connections.map((h) => h.name)).toEqual(['web']);
    expect(stored.snippets).toEqual(snippets);
    expect(stored.keychain_entries).toHaveLength(1);
    expect(stored.keychain_entries[0].encryptedValue).toMatchObject({ algorithm: 'AES-GCM' });
    expect(JSON.stringify(fake.state.collections)).not.toContain('clear-pw-1');
    expect(fake.requests({ method: 'PUT' })[0].body).toMatchObject({ scope: 'user' });
  });

  it('a host whose secrets could not move into the credential store is pushed without them', async () => {
    const id = useConnectionStore.getState().addConnection({
      name: 'web',
      host: '10.0.0.1',
      port: 22,
      username: 'root',
      protocol: 'ssh',
      authMethod: 'key',
      encoding: 'utf-8',
      privateKey: '-----BEGIN OPENSSH PRIVATE KEY-----\nclear-key-5\n-----END OPENSSH PRIVATE KEY-----\n',
      proxy: { type: 'ssh', host: 'jump', port: 22, username: 'j', password: 'clear-jump-3', sharedPassword: 'clear-jump-4' },
    });
    const file = useConnectionStore.getState().addConnection({
      name: 'db',
      host: '10.0.0.2',
      port: 22,
      username: 'pg',
      protocol: 'ssh',
      authMethod: 'key',
      encoding: 'utf-8',
      privateKey: '/home/u/.ssh/id_ed25519',
    });
    // What a failed conversion leaves: the clear values stay on the host.
    useConnectionStore.setState((s) => ({
      connections: s.connections.map((h) =>
        h.id === id ? { ...h, password: 'clear-pw-1', sharedPassword: 'clear-pw-2', sharedPrivateKey: 'clear-key-6' } : h,
      ),
    }));
    const failing = await convertHost(useConnectionStore.getState().connections[0], async () => {
      throw 'Platform secure storage failure: locked';
    });
    expect(failing).toBeNull();
    await runSync(options('push'));
    const body = JSON.stringify(fake.requests({ method: 'PUT' }).at(-1)?.body);
    for (const secret of ['clear-pw-1', 'clear-pw-2', 'clear-jump-3', 'clear-jump-4', 'clear-key-5', 'clear-key-6'])
      expect(body).not.toContain(secret);
    const pushed = (fake.collectionsOf(userId) as { connections: HostRecord[] }).connections;
    expect(pushed.find((h) => h.id === file)?.privateKey).toBe('/home/u/.ssh/id_ed25519');
    expect(pushed.find((h) => h.id === id)?.proxy).toEqual({ type: 'ssh', host: 'jump', port: 22, username: 'j' });
    // The device keeps them until a conversion succeeds.
    expect(useConnectionStore.getState().connections.find((h) => h.id === id)).toMatchObject({
      password: 'clear-pw-1',
      proxy: { password: 'clear-jump-3' },
    });
  });

  it('a new device pulls everything and keeps its own command history', async () => {
    const remoteHost = {
      id: 'h1',
      name: 'db',
      host: '10.0.0.2',
      port: 22,
      username: 'pg',
      protocol: 'ssh',
      authMethod: 'password',
      encoding: 'utf-8',
      createdAt: 1,
      updatedAt: 2,
      sourceScope: 'personal',
      readOnly: false,
    };
    fake.setCollections(userId, {
      connections: [remoteHost],
      snippets: [{ id: 'sn9', title: 'Disk', body: 'df -h', tags: [], createdAt: 1, updatedAt: 1 }],
      keychain_entries: [entry('kc:x', 3)],
      port_forwarding_rules: [
        { id: 'r1', name: 'pg', connectionId: 'h1', kind: 'local', bindHost: '127.0.0.1', bindPort: 5432, createdAt: 1, updatedAt: 1 },
      ],
    });
    await runSync(options());
    expect(useConnectionStore.getState().connections.map((h) => h.name)).toEqual(['db']);
    expect(usePortForwardRuleStore.getState().rules.map((r) => r.id)).toEqual(['r1']);
    expect(useKeychainMirrorStore.getState().entries.map((e) => e.id)).toEqual(['kc:x']);
    expect(snippets).toEqual([expect.objectContaining({ id: 'sn9' })]);
    expect(history).toEqual([{ id: 'hist-1', command: 'uptime', source: 'terminal', createdAt: 1 }]);
    expect(keychain.bridge.calls.find((c) => c.cmd === 'snippets_import')?.args.payload).toMatchObject({ mode: 'replace' });
    expect(useLocalChangeStore.getState().localChangeToken).toBe(0);
  });

  it('one newer collection pulls all four, replacing unpushed local edits', async () => {
    addHost('unpushed');
    fake.setCollections(
      userId,
      { snippets: [{ id: 'sn1', title: 'x', body: 'x', tags: [], createdAt: 1, updatedAt: 1 }] },
      { snippets_updated_at: new Date(Date.now() + 60_000).toISOString() },
    );
    await runSync(options());
    expect(useConnectionStore.getState().connections).toEqual([]);
    expect(fake.requests({ method: 'PUT' })).toHaveLength(0);
  });

  it('a mirrored password travels to a second device and decrypts there', async () => {
    const id = addHost('web');
    await mirrorKeychainSecret({ id: `conn:${id}:password`, label: 'web', kind: 'PASSWORD', value: 'pw-on-a', connectionId: id });
    await runSync(options('push'));
    useConnectionStore.setState({ connections: [] });
    useKeychainMirrorStore.setState({ entries: [] });
    await completeSignIn(fake.issueTokens(userId));
    await runSync(options());
    expect(await readMirroredSecret(`conn:${id}:password`)).toBe('pw-on-a');
  });

  it('smart syncs within 1.5 s share one run and its result; a push always sends', async () => {
    await Promise.all([runSync(options()), runSync(options())]);
    await runSync(options());
    expect(fake.requests({ method: 'GET', path: '/api/v1/sync/collections' })).toHaveLength(1);
    await runSync(options('push'));
    await runSync(options('push'));
    expect(fake.requests({ method: 'PUT' })).toHaveLength(3);
  });

  it('a failing step fails the sync and leaves local data', async () => {
    addHost('stays');
    fake.forceAnswer('GET /api/v1/sync/vault-key', 500, { error: 'vault down' });
    await expect(runSync(options())).rejects.toThrow('vault down');
    expect(useConnectionStore.getState().connections.map((h) => h.name)).toEqual(['stays']);
  });

  describe('another account on the same profile', () => {
    const hostNames = () =>
      useConnectionStore
        .getState()
        .connections.map((h) => h.name)
        .sort();
    const cloudNames = (id: string) =>
      ((fake.collectionsOf(id) as { connections?: { name: string }[] }).connections ?? []).map((h) => h.name).sort();
    const as = async (id: string, mode?: 'smart' | 'push') => {
      await completeSignIn(fake.issueTokens(id));
      return runSync({ ...options(mode), accountId: id });
    };

    it.each([
      ['a smart sync', 'smart'],
      ['a push', 'push'],
    ] as const)("%s under the first account after the second one pulls it back and sends nothing of the second's", async (_name, mode) => {
      const bob = fake.addUser({ username: 'bob' }).id;
      addHost('alice-1');
      addHost('alice-2');
      await as(userId);
      expect(cloudNames(userId)).toEqual(['alice-1', 'alice-2']);
      // Bob's host is newer than anything Alice's account holds.
      fake.setCollections(bob, {
        connections: [
          { id: 'b1', name: 'bob-1', host: 'b', port: 22, username: 'b', createdAt: Date.now() + 60_000, updatedAt: Date.now() + 60_000 },
        ],
      });
      await as(bob);
      expect(hostNames()).toEqual(['bob-1']);
      expect(cloudNames(bob)).toEqual(['bob-1']);
      fake.clearRequests();
      await as(userId, mode);
      expect(fake.requests({ method: 'PUT' })).toEqual([]);
      expect(cloudNames(userId)).toEqual(['alice-1', 'alice-2']);
      expect(hostNames()).toEqual(['alice-1', 'alice-2']);
      expect(useSyncAccountStore.getState().accountId).toBe(userId);
    });

    it('a second account signing in on a profile it never synced pulls its own data, even an empty one', async () => {
      const bob = fake.addUser({ username: 'bob' }).id;
      addHost('alice-1');
      await as(userId);
      await as(bob);
      expect(hostNames()).toEqual([]);
      expect(cloudNames(bob)).toEqual([]);
      expect(fake.requests({ method: 'PUT' })).toHaveLength(1);
    });

    it('a change made before the new account has synced is not pushed to it', async () => {
      const bob = fake.addUser({ username: 'bob' }).id;
      addHost('alice-1');
      await as(userId);
      fake.forceAnswer('GET /api/v1/sync/collections', 500, { error: 'down' });
      await completeSignIn(fake.issueTokens(bob));
      fake.clearRequests();
      const stop = startSyncScheduler();
      try {
        for (const end = Date.now() + 30_000; useSyncStatusStore.getState().lastSyncError === null && Date.now() < end;) {
          await new Promise((resolve) => setTimeout(resolve, 10));
        }
        const listed = () => keychain.bridge.calls.filter((c) => c.cmd === 'snippets_list').length;
        const before = listed();
        vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
        addHost('alice-2');
        vi.advanceTimersByTime(1200);
        // A push would have started at once by listing the snippets.
        expect(listed()).toBe(before);
        expect(fake.requests({ method: 'PUT' })).toEqual([]);
      } finally {
        vi.useRealTimers();
        stop();
      }
    });
  });

  describe('scheduling', () => {
    let stop: (() => void) | undefined;
    afterEach(() => {
      stop?.();
      stop = undefined;
      vi.useRealTimers();
    });
    const until = async (check: () => boolean) => {
      for (const end = Date.now() + 30_000; !check() && Date.now() < end;) await new Promise((resolve) => setTimeout(resolve, 10));
      expect(check()).toBe(true);
    };

    it('syncs once when the session is ready, then pushes 1,200 ms after the last of three edits', async () => {
      stop = startSyncScheduler();
      await until(() => useSyncStatusStore.getState().lastSyncAt !== null);
      expect(fake.requests({ method: 'GET', path: '/api/v1/sync/collections' })).toHaveLength(1);
      fake.clearRequests();
      vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
      for (const name of ['a', 'b', 'c']) {
        addHost(name);
        vi.advanceTimersByTime(500);
      }
      vi.advanceTimersByTime(699);
      expect(keychain.bridge.calls.filter((c) => c.cmd === 'snippets_list')).toHaveLength(1);
      vi.advanceTimersByTime(1);
      vi.useRealTimers();
      await until(() => fake.requests({ method: 'PUT' }).length === 1);
      const sent = fake.requests({ method: 'PUT' })[0].body as { connections: { name: string }[] };
      expect(sent.connections.map((h) => h.name)).toEqual(['a', 'b', 'c']);
    });

    it('with the switch off a change sends nothing', async () => {
      useSettingsStore.setState({ syncEnabled: false });
      stop = startSyncScheduler();
      notifyLocalChange();
      await new Promise((resolve) => setTimeout(resolve, 1400));
      expect(fake.requests()).toEqual([]);
    });

    it('a failed ready sync records its message', async () => {
      fake.forceAnswer('GET /api/v1/sync/collections', 500, { error: 'collections down' });
      stop = startSyncScheduler();
      await until(() => useSyncStatusStore.getState().lastSyncError !== null);
      expect(useSyncStatusStore.getState()).toMatchObject({ lastSyncError: 'collections down', lastSyncAt: null });
    });
  });
});
