import { beforeEach, describe, expect, it } from 'vitest';
import { useConnectionStore, type HostRecord } from '../hosts/connectionStore';
import { useLocalChangeStore } from '../shell/localChanges';
import { installFakeBridge, type FakeBridge } from '../test/fakeBridge';
import { resetStores } from '../test/stores';
import { ConnectionBookkeeping } from './bookkeeping';

let bridge: FakeBridge;
let working: HostRecord | null;

function hostWith(extra: Partial<HostRecord>): HostRecord {
  const id = useConnectionStore.getState().addConnection({
    name: 'Box',
    host: '127.0.0.1',
    port: 22,
    username: 'u',
    authMethod: 'password',
    ...extra,
  } as HostRecord);
  return useConnectionStore.getState().connections.find((host) => host.id === id)!;
}

function keeping(host: HostRecord) {
  working = host;
  return new ConnectionBookkeeping(
    () => working,
    (patched) => {
      working = patched;
    },
  );
}

const stored = () => useConnectionStore.getState().connections[0];
const probes = () => bridge.calls.filter((call) => call.cmd === 'detect_remote_host_os').length;
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

beforeEach(() => {
  resetStores();
  bridge = installFakeBridge();
  bridge.on('detect_remote_host_os', () => 'debian|');
  working = null;
});

describe('ConnectionBookkeeping', () => {
  it.each<[string, string | undefined, string, string | undefined]>([
    ['"linux" from output changes nothing', 'ubuntu', 'Linux box 6.1.0 x86_64 GNU/Linux', 'ubuntu'],
    ['"unknown" from output changes nothing', 'debian', 'hello world', 'debian'],
    ['a distribution named in output replaces the detection', 'ubuntu', 'Debian GNU/Linux 12 \\n \\l', 'debian'],
    ['the same id writes nothing', 'debian', 'debian', 'debian'],
  ])('%s', (_name, before, text, after) => {
    const book = keeping(hostWith({ detectedOs: before }));
    const changes = useLocalChangeStore.getState().localChangeToken;
    book.osHint(text, 'output');
    expect(stored().detectedOs).toBe(after);
    expect(working?.detectedOs).toBe(after);
    expect(useLocalChangeStore.getState().localChangeToken - changes).toBe(before === after ? 0 : 1);
  });

  it.each<[string, Partial<HostRecord>, number]>([
    ['never detected', {}, 1],
    ['"unknown"', { detectedOs: 'unknown' }, 1],
    ['"centos" is probed again', { detectedOs: 'centos' }, 1],
    ['"ubuntu" is not', { detectedOs: 'ubuntu' }, 0],
    ['a Telnet host never', { protocol: 'telnet' }, 0],
  ])('OS detection: %s', async (_name, extra, expected) => {
    const book = keeping(hostWith(extra));
    book.detectOs();
    book.detectOs(); // one in flight at a time
    await settle();
    expect(probes()).toBe(expected);
    if (expected) expect(stored().detectedOs).toBe('debian');
  });

  it('a probe answer of "unknown" or "linux" is stored, unlike output', async () => {
    bridge.on('detect_remote_host_os', () => 'Darwin|');
    const book = keeping(hostWith({}));
    book.detectOs();
    await settle();
    expect(stored().detectedOs).toBe('unknown');
  });

  it('an answer for a host the view no longer shows is dropped', async () => {
    const book = keeping(hostWith({}));
    book.detectOs();
    working = { ...working!, id: 'another' };
    await settle();
    expect(stored().detectedOs).toBeUndefined();
  });

  it('stamps the last connection once per start; two starts stamp twice and mark two changes', () => {
    const book = keeping(hostWith({}));
    const changes = useLocalChangeStore.getState().localChangeToken;
    book.connected(1000);
    book.connected(2000);
    expect(stored().lastConnected).toBe(1000);
    book.reset();
    book.connected(3000);
    expect(stored().lastConnected).toBe(3000);
    expect(useLocalChangeStore.getState().localChangeToken - changes).toBe(2);
  });

  it('a team host is patched in the shared list', () => {
    useConnectionStore
      .getState()
      .setSharedConnections([
        { id: 'team:t1:x', sharedOriginId: 'x', teamId: 't1', name: 'Shared', host: 'h', port: 22, username: 'u', authMethod: 'password' },
      ]);
    const book = keeping(useConnectionStore.getState().sharedConnections[0]);
    book.connected(5);
    expect(useConnectionStore.getState().sharedConnections[0].lastConnected).toBe(5);
  });
});
