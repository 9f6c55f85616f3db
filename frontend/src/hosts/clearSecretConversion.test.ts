import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { readMirroredSecret } from '../keychain/keychainMirror';
import { signIn } from '../keychain/testVault';
import { resetStores } from '../test/stores';
import { installFakeBridge } from '../test/fakeBridge';
import { clearSecretConversionIdle, convertClearSecrets, startClearSecretConversion, type SecretWriter } from './clearSecretConversion';
import { useConnectionStore, type HostRecordInput } from './connectionStore';

const base: HostRecordInput = {
  id: 'h1',
  name: 'web',
  host: 'a',
  port: 22,
  username: 'root',
  authMethod: 'password',
  createdAt: 1,
  updatedAt: 1,
};
const hosts = () => useConnectionStore.getState().connections;

function recorder(fail: (id: string) => boolean = () => false) {
  const writes: Parameters<SecretWriter>[0][] = [];
  const write: SecretWriter = async (payload) => {
    if (fail(payload.id)) throw 'Platform secure storage failure: locked';
    writes.push(payload);
  };
  return { writes, write };
}

beforeEach(() => {
  resetStores();
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

describe('clear-secret conversion', () => {
  it.each<[string, HostRecordInput, { id: string; label: string; kind: string; value: string }[], Record<string, unknown>]>([
    [
      'a clear password goes to "conn:<id>:password"',
      { password: ' s3cret ' },
      [{ id: 'conn:h1:password', label: 'root@a:22', kind: 'PASSWORD', value: 's3cret' }],
      { passwordRef: 'conn:h1:password' },
    ],
    [
      'an existing reference is reused, trimmed',
      { password: 'pw', passwordRef: ' kc:p ' },
      [{ id: 'kc:p', label: 'root@a:22', kind: 'PASSWORD', value: 'pw' }],
      { passwordRef: 'kc:p' },
    ],
    [
      'a shared password on a personal host is moved too',
      { sharedPassword: 'team pw' },
      [{ id: 'conn:h1:password', label: 'root@a:22', kind: 'PASSWORD', value: 'team pw' }],
      { passwordRef: 'conn:h1:password' },
    ],
    ['a blank password is dropped without a write', { password: '   ' }, [], {}],
    [
      'a proxy password gets the proxy entry',
      { proxy: { type: 'http', host: 'p', port: 3128, password: 'pp' } },
      [{ id: 'conn:h1:proxy_password', label: 'web proxy', kind: 'PASSWORD', value: 'pp' }],
      { proxy: { type: 'http', host: 'p', port: 3128, passwordRef: 'conn:h1:proxy_password' } },
    ],
    [
      'a shared key without a reference becomes the host key',
      { authMethod: 'key', sharedPrivateKey: 'KEY TEXT\n' },
      [{ id: 'conn:h1:ssh_key', label: 'root@a:22', kind: 'KEY', value: 'KEY TEXT\n' }],
      { privateKeyRef: 'conn:h1:ssh_key' },
    ],
    [
      'a shared key beside a reference is dropped without a write',
      { authMethod: 'key', sharedPrivateKey: 'K', privateKeyRef: 'kc:1b4e28ba-2fa1-41d2-883f-0016d3cca427' },
      [],
      { privateKeyRef: 'kc:1b4e28ba-2fa1-41d2-883f-0016d3cca427' },
    ],
  ])('%s', async (_name, extra, expectedWrites, expectedFields) => {
    useConnectionStore.getState().setConnections([{ ...base, ...extra }]);
    const { writes, write } = recorder();
    await convertClearSecrets(write);
    expect(writes).toEqual(expectedWrites.map((w) => ({ ...w, connectionId: 'h1' })));
    const host = hosts()[0];
    expect(host).toMatchObject({ name: 'web', ...expectedFields });
    for (const key of ['password', 'sharedPassword', 'sharedPrivateKey']) expect(host).not.toHaveProperty(key);
    expect(host.proxy ?? {}).not.toHaveProperty('password');
  });

  it('a host whose write fails stays exactly as it was; the others proceed', async () => {
    useConnectionStore.getState().setConnections([
      { ...base, password: 'a', proxy: { type: 'ssh', host: 'j', port: 22, username: 'u', password: 'bad' } },
      { ...base, id: 'h2', password: 'b' },
    ]);
    const before = hosts()[0];
    const { writes, write } = recorder((id) => id === 'conn:h1:proxy_password');
    expect(await convertClearSecrets(write)).toBe(true);
    expect(hosts()[0]).toEqual(before);
    expect(hosts()[1]).toMatchObject({ id: 'h2', passwordRef: 'conn:h2:password' });
    expect(hosts()[1]).not.toHaveProperty('password');
    expect(writes.map((w) => w.id)).toEqual(['conn:h1:password', 'conn:h2:password']);
  });

  it('applies by id to the list as it stands after the writes: edits and removals made meanwhile are kept', async () => {
    useConnectionStore.getState().setConnections([
      { ...base, password: 'a' },
      { ...base, id: 'h2', password: 'b' },
    ]);
    let release!: () => void;
    const gate = new Promise<void>((resolve) => (release = resolve));
    const pass = convertClearSecrets(async () => gate);
    useConnectionStore.getState().updateConnection('h1', { name: 'renamed' });
    useConnectionStore.getState().removeConnection('h2');
    useConnectionStore.getState().addConnection({ ...base, id: 'h3' });
    release();
    await pass;
    expect(hosts().map((h) => h.id)).toEqual(['h1', 'h3']);
    expect(hosts()[0]).toMatchObject({ name: 'renamed', passwordRef: 'conn:h1:password' });
    expect(hosts()[0]).not.toHaveProperty('password');
  });

  it('writes the credential store, then the mirror; a failing mirror write leaves the host unchanged', async () => {
    const bridge = installFakeBridge();
    const session = signIn();
    useConnectionStore.getState().setConnections([{ ...base, password: 'pw 密' }]);
    await convertClearSecrets();
    expect(bridge.calls).toEqual([
      {
        cmd: 'keychain_upsert_secret',
        args: {
          payload: {
            id: 'conn:h1:password',
            label: 'root@a:22',
            kind: 'PASSWORD',
            value: 'pw 密',
            connectionId: 'h1',
          },
        },
      },
    ]);
    expect(await readMirroredSecret('conn:h1:password')).toBe('pw 密');

    session.switchTo('no-key');
    useConnectionStore.getState().setConnections([{ ...base, id: 'h2', password: 'x' }]);
    await convertClearSecrets();
    expect(hosts()[0]).toMatchObject({ password: 'x' });
  });

  it('runs at start and after every change only while the desktop bridge is present', async () => {
    const { writes, write } = recorder();
    useConnectionStore.getState().setConnections([{ ...base, password: 'a' }]);
    startClearSecretConversion(write)();
    await clearSecretConversionIdle();
    expect(writes).toEqual([]);

    installFakeBridge();
    const stop = startClearSecretConversion(write);
    await clearSecretConversionIdle();
    useConnectionStore.getState().setConnections([...hosts(), { ...base, id: 'h2', password: 'b' }]);
    await clearSecretConversionIdle();
    stop();
    expect(writes.map((w) => w.id)).toEqual(['conn:h1:password', 'conn:h2:password']);
    expect(hosts().every((h) => h.password === undefined)).toBe(true);
  });
});
