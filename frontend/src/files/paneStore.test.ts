import { waitFor } from '@testing-library/react';
import { beforeEach, describe, expect, it } from 'vitest';
import { useConnectionStore } from '../hosts/connectionStore';
import { paneSession, releasePaneSession } from '../shell/paneSessions';
import { installFakeBridge, type FakeBridge } from '../test/fakeBridge';
import { resetStores } from '../test/stores';
import { applySizes, CONNECTION_LOST, createFilePane, LOCAL_FILES_SESSION_ID } from './paneStore';
import { host } from './testHosts';
import type { DirectoryListing, FileEntry } from './types';

const dir = (path: string, extra: Partial<FileEntry> = {}): FileEntry => ({
  name: path.split('/').pop()!,
  path,
  isDirectory: true,
  isPackage: false,
  size: 0,
  modified: 1700000000,
  permissions: 0o40755,
  ...extra,
});
const file = (path: string, size = 10): FileEntry => ({ ...dir(path), isDirectory: false, size, permissions: 0o100644 });
const listing = (currentPath: string, entries: FileEntry[]): DirectoryListing => ({ currentPath, homePath: '/home/u', entries });

let bridge: FakeBridge;

beforeEach(() => {
  resetStores();
  useConnectionStore.setState({
    connections: [host({ id: 'h1', passwordRef: 'conn:h1:password' }), host({ id: 'h2', authMethod: 'key', privateKey: '/k' })],
    sharedConnections: [],
  });
  bridge = installFakeBridge();
});

describe('applySizes', () => {
  it('replaces changed package sizes and keeps the array when nothing changed', () => {
    const entries = [dir('/a.app', { isPackage: true }), file('/b', 5)];
    const next = applySizes(
      entries,
      new Map([
        ['/a.app', 42],
        ['/b', 99],
      ]),
    );
    expect(next.map((e) => e.size)).toEqual([42, 5]);
    expect(applySizes(next, new Map([['/a.app', 42]]))).toBe(next);
    expect(applySizes(entries, new Map())).toBe(entries);
  });
});

describe('connect and list', () => {
  it('connects in SFTP mode with the resolved record and lists the home folder', async () => {
    bridge
      .on('connect_sftp', () => ({ sessionId: 'term-1', homePath: '/home/u', currentPath: '/home/u' }))
      .on('sftp_list_directory', (args) => listing(String(args.path), [dir('/home/u/src'), file('/home/u/a.txt')]));
    const pane = createFilePane({});
    expect(pane.store.getState().selectedHostId).toBe('h1');
    await pane.connect();
    const state = pane.store.getState();
    expect(state).toMatchObject({ sessionId: 'term-1', connectedHostId: 'h1', currentPath: '/home/u', connecting: false, loading: false });
    expect(state.entries.map((e) => e.name)).toEqual(['src', 'a.txt']);
    const connect = bridge.calls.find((c) => c.cmd === 'connect_sftp')!;
    expect(connect.args.connection).toMatchObject({ host: '127.0.0.1', passwordRef: 'conn:h1:password', port: 22 });
    expect(bridge.calls.find((c) => c.cmd === 'sftp_list_directory')!.args).toEqual({ sessionId: 'term-1', path: '/home/u' });
  });

  it('a refresh on a session the server ended connects again with the typed password and lists the same folder', async () => {
    let sessions = 0;
    bridge
      .on('connect_sftp', () => ({ sessionId: `term-${++sessions}`, homePath: '/home/u', currentPath: '/home/u' }))
      .on('sftp_list_directory', (args) => {
        if (args.sessionId === 'term-1' && args.path === '/srv') throw CONNECTION_LOST;
        return listing(String(args.path), [file(`${String(args.path)}/a.txt`)]);
      })
      .on('sftp_create_directory', () => {
        throw CONNECTION_LOST;
      });
    const pane = createFilePane({});
    pane.store.setState({ typedPassword: 'typed' });
    await pane.connect();
    await pane.list('/srv');
    expect(pane.store.getState()).toMatchObject({
      sessionId: 'term-2',
      currentPath: '/srv',
      error: null,
      connecting: false,
      loading: false,
    });
    expect(pane.store.getState().entries.map((e) => e.name)).toEqual(['a.txt']);
    expect(bridge.calls.filter((c) => c.cmd === 'connect_sftp').map((c) => (c.args.connection as { password?: string }).password)).toEqual([
      'typed',
      'typed',
    ]);
    expect(bridge.calls.filter((c) => c.cmd === 'disconnect_sftp').map((c) => c.args)).toEqual([{ sessionId: 'term-1' }]);
    // Any other call on a lost session says so in words.
    pane.fail(CONNECTION_LOST);
    expect(pane.store.getState().error).toBe('The connection to the server was lost. Refresh connects again.');
  });

  it('choosing another host abandons a connect still on its way; its late session is ended', async () => {
    let answer!: (value: unknown) => void;
    bridge.on('connect_sftp', () => new Promise((resolve) => (answer = resolve)));
    const pane = createFilePane({});
    const connecting = pane.connect();
    await waitFor(() => expect(bridge.commands()).toContain('connect_sftp'));
    expect(pane.store.getState().connecting).toBe(true);
    pane.selectHost('h2');
    expect(pane.store.getState()).toMatchObject({ connecting: false, selectedHostId: 'h2', sessionId: null });
    answer({ sessionId: 'term-late', homePath: '/home/u', currentPath: '/home/u' });
    await connecting;
    expect(pane.store.getState()).toMatchObject({ connecting: false, sessionId: null, connectedHostId: null });
    expect(bridge.calls.filter((c) => c.cmd === 'disconnect_sftp').map((c) => c.args)).toEqual([{ sessionId: 'term-late' }]);
  });

  it('a failed connect of a password host shows the error and opens the prompt, keeping the typed password', async () => {
    bridge.on('connect_sftp', () => {
      throw 'authentication failed';
    });
    const pane = createFilePane({});
    pane.store.setState({ typedPassword: 'wrong' });
    await pane.connect();
    expect(pane.store.getState()).toMatchObject({
      error: 'authentication failed',
      passwordPromptOpen: true,
      typedPassword: 'wrong',
      sessionId: null,
    });
    expect((bridge.calls[0].args.connection as Record<string, unknown>).password).toBe('wrong');

    // A key host's failure shows the text without asking for a password.
    pane.store.setState({ passwordPromptOpen: false });
    pane.selectHost('h2');
    await pane.connect();
    expect(pane.store.getState()).toMatchObject({ error: 'authentication failed', passwordPromptOpen: false });
  });

  it('local mode connects through the home listing under the fixed pseudo session', async () => {
    bridge.on('local_list_directory', () => listing('/home/u', [file('/home/u/x')]));
    const pane = createFilePane({ localMode: true });
    await pane.connect();
    expect(pane.store.getState()).toMatchObject({
      sessionId: LOCAL_FILES_SESSION_ID,
      connectedHostId: LOCAL_FILES_SESSION_ID,
      currentPath: '/home/u',
    });
    expect(bridge.calls).toEqual([{ cmd: 'local_list_directory', args: {} }]);
    await pane.list('/tmp');
    expect(bridge.calls[1]).toEqual({ cmd: 'local_list_directory', args: { path: '/tmp' } });
  });

  it('outside the desktop shell calls nothing and shows the runtime text', async () => {
    delete window.__VORLA_IPC__;
    const pane = createFilePane({ localMode: true });
    await pane.connect();
    expect(pane.store.getState().error).toBe('SFTP requires the desktop runtime.');
  });

  it('a failed listing keeps the entries and shows the text', async () => {
    bridge.on('local_list_directory', (args) => {
      if (args.path === '/root') throw 'permission denied';
      return listing('/home/u', [file('/home/u/x')]);
    });
    const pane = createFilePane({ localMode: true });
    await pane.connect();
    await pane.list('/root');
    expect(pane.store.getState()).toMatchObject({ error: 'permission denied', currentPath: '/home/u', loading: false });
    expect(pane.store.getState().entries).toHaveLength(1);
  });
});

describe('package sizes', () => {
  it('applies sizes to the folder still shown and drops those of a folder left meanwhile', async () => {
    let answer: (value: unknown) => void = () => {};
    bridge
      .on('local_list_directory', (args) =>
        listing(String(args.path ?? '/home/u'), [dir(`${args.path ?? '/home/u'}/X.app`, { isPackage: true })]),
      )
      .on('local_resolve_entry_sizes', () => new Promise((resolve) => (answer = resolve)));
    const pane = createFilePane({ localMode: true });
    await pane.connect(); // the connect listing resolves no sizes
    expect(bridge.commands()).not.toContain('local_resolve_entry_sizes');

    await pane.list('/apps');
    expect(bridge.calls.at(-1)).toEqual({ cmd: 'local_resolve_entry_sizes', args: { paths: ['/apps/X.app'] } });
    answer([{ path: '/apps/X.app', size: 4096 }]);
    await new Promise((r) => setTimeout(r, 0));
    expect(pane.store.getState().entries[0].size).toBe(4096);

    await pane.list('/other');
    const pending = answer;
    await pane.list('/apps2');
    pending([{ path: '/other/X.app', size: 7 }]);
    await new Promise((r) => setTimeout(r, 0));
    expect(pane.store.getState().currentPath).toBe('/apps2');
    expect(pane.store.getState().entries[0].size).toBe(0);
  });
});

describe('tree expansion', () => {
  it('fetches children once, keeps them across collapse, and keeps a failed folder expanded', async () => {
    bridge.on('sftp_list_directory', (args) => {
      if (args.path === '/home/u/locked') throw 'permission denied';
      if (args.path === '/home/u/src') return listing('/home/u/src', [file('/home/u/src/main.c')]);
      return listing('/home/u', [dir('/home/u/src'), dir('/home/u/locked')]);
    });
    const pane = createFilePane({ embedded: true });
    pane.store.setState({ sessionId: 'term-9', connectedHostId: 'h1' });
    await pane.list('/home/u');
    const [src, locked] = pane.store.getState().entries;

    const first = pane.toggleExpansion(src);
    void pane.toggleExpansion(src); // collapses; the fetch already under way still fills the cache
    await first;
    await pane.toggleExpansion(src);
    expect(bridge.calls.filter((c) => c.args.path === '/home/u/src')).toHaveLength(1);
    expect(pane.store.getState().expanded.has('/home/u/src')).toBe(true);
    expect(
      pane.store
        .getState()
        .children.get('/home/u/src')!
        .map((e) => e.name),
    ).toEqual(['main.c']);

    await pane.toggleExpansion(locked);
    expect(pane.store.getState().expanded.has('/home/u/locked')).toBe(true);
    expect(pane.store.getState().children.has('/home/u/locked')).toBe(false);
    expect(pane.store.getState().error).toBe('permission denied');

    await pane.list();
    expect(pane.store.getState().children.has('/home/u/src')).toBe(true);
  });
});

describe('embedded sessions', () => {
  it('records the session for the tab, restores it in a new pane, and the tab closing disconnects it', async () => {
    bridge
      .on('connect_sftp', () => ({ sessionId: 'term-5', homePath: '/home/u', currentPath: '/home/u' }))
      .on('sftp_list_directory', (args) => listing(String(args.path), []));
    const pane = createFilePane({ embedded: true, fixedConnectionId: 'h1', persistenceKey: 'tab-1' });
    await pane.connect();
    expect(paneSession('tab-1')).toEqual({ sessionId: 'term-5', connectedConnectionId: 'h1', currentPath: '/home/u', homePath: '/home/u' });
    pane.release();
    expect(bridge.commands()).not.toContain('disconnect_sftp');

    const again = createFilePane({ embedded: true, fixedConnectionId: 'h1', persistenceKey: 'tab-1' });
    expect(again.store.getState()).toMatchObject({ sessionId: 'term-5', currentPath: '/home/u' });
    again.release();

    await releasePaneSession('tab-1');
    expect(bridge.calls.at(-1)).toEqual({ cmd: 'disconnect_sftp', args: { sessionId: 'term-5' } });
    expect(paneSession('tab-1')).toBeUndefined();
  });

  it('a session that arrives after its pane went away is kept for the tab once, never left open', async () => {
    let answer: (value: unknown) => void = () => {};
    bridge
      .on('connect_sftp', () => new Promise((resolve) => (answer = resolve)))
      .on('sftp_list_directory', (args) => listing(String(args.path), []));
    const first = createFilePane({ embedded: true, fixedConnectionId: 'h1', persistenceKey: 'tab-3' });
    const connecting = first.connect();
    await new Promise((r) => setTimeout(r, 60));
    first.release();
    answer({ sessionId: 'term-1', homePath: '/', currentPath: '/' });
    await connecting;
    expect(paneSession('tab-3')?.sessionId).toBe('term-1');

    // A standalone pane gone while connecting ends the session that arrives late.
    const second = createFilePane({ embedded: true, fixedConnectionId: 'h1', persistenceKey: 'tab-3' });
    expect(second.store.getState().sessionId).toBe('term-1');
    const standalone = createFilePane({});
    const late = standalone.connect();
    await new Promise((r) => setTimeout(r, 60));
    standalone.release();
    answer({ sessionId: 'term-late', homePath: '/', currentPath: '/' });
    await late;
    expect(bridge.calls.at(-1)).toEqual({ cmd: 'disconnect_sftp', args: { sessionId: 'term-late' } });
    second.release();
    await releasePaneSession('tab-3');
  });

  it('a standalone pane disconnects when it goes away; Change Host clears the record', async () => {
    bridge
      .on('connect_sftp', () => ({ sessionId: 'term-6', homePath: '/', currentPath: '/' }))
      .on('sftp_list_directory', () => listing('/', []));
    const embedded = createFilePane({ embedded: true, fixedConnectionId: 'h1', persistenceKey: 'tab-2' });
    await embedded.connect();
    await embedded.disconnect();
    expect(paneSession('tab-2')).toBeUndefined();
    expect(embedded.store.getState()).toMatchObject({ sessionId: null, currentPath: '/', homePath: '/' });

    const standalone = createFilePane({});
    await standalone.connect();
    standalone.release();
    expect(bridge.calls.at(-1)).toEqual({ cmd: 'disconnect_sftp', args: { sessionId: 'term-6' } });
  });
});
