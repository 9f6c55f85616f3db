import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { normalizePersonalHost, normalizeTeamHost, type HostRecord, type HostRecordInput } from './connectionStore';
import { installFakeBridge } from '../test/fakeBridge';
import { mirrorKeychainSecret, useKeychainMirrorStore } from '../keychain/keychainMirror';
import { resolve_connection_secrets, resolve_secret_values } from './resolveSecrets';
import { KEY_A, KEY_B, signIn } from '../keychain/testVault';
import { setVaultKeySource } from '../keychain/vaultKey';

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
const personal = (extra: HostRecordInput = {}): HostRecord => normalizePersonalHost({ ...base, ...extra });
const team = (extra: HostRecordInput = {}): HostRecord => normalizeTeamHost({ ...base, id: 'team:t:h1', sharedOriginId: 'h1', ...extra });

async function mirror(id: string, value: string) {
  await mirrorKeychainSecret({ id, label: id, kind: 'PASSWORD', value });
}

beforeEach(() => useKeychainMirrorStore.setState({ entries: [] }));
afterEach(() => setVaultKeySource(null));

describe('resolve_connection_secrets', () => {
  it.each<[string, () => HostRecord, Record<string, unknown>, string[]]>([
    [
      'a reference without a mirror copy stays a reference',
      () => personal({ id: 'h2', passwordRef: 'conn:h2:password' }),
      { passwordRef: 'conn:h2:password' },
      ['password', 'privateKeySecret'],
    ],
    [
      'the mirror fills the password and the key',
      () => personal({ passwordRef: 'conn:h1:password', privateKeyRef: 'kc:k' }),
      { password: 'mirrored-pw', privateKeySecret: 'mirrored-key', passwordRef: 'conn:h1:password', privateKeyRef: 'kc:k' },
      [],
    ],
    [
      'a shared password wins over the mirror',
      () => team({ sharedPassword: 'shared', passwordRef: 'conn:h1:password' }),
      { password: 'shared' },
      [],
    ],
    [
      'an empty shared value of a personal record falls through to the mirror',
      () => personal({ sharedPassword: '', sharedPrivateKey: '', privateKeyRef: 'kc:k' }),
      { privateKeySecret: 'mirrored-key' },
      ['password'],
    ],
    [
      "an empty shared value of a team host reads nothing of the member's own",
      () => team({ sharedPassword: '', sharedPrivateKey: '', privateKeyRef: 'kc:k' }),
      {},
      ['password', 'privateKeySecret', 'privateKeyRef'],
    ],
    ['a stale clear password on the record is not sent', () => personal({ password: 'old clear' }), {}, ['password']],
    [
      'an HTTP proxy gets its kind and mirrored password',
      () => personal({ proxy: { type: 'http', host: 'p', port: 3128, passwordRef: 'conn:h1:proxy_password' } }),
      { proxy: { type: 'http', kind: 'http', host: 'p', port: 3128, passwordRef: 'conn:h1:proxy_password', password: 'mirrored-proxy' } },
      [],
    ],
    [
      'a proxy without type is a jump host; a shared proxy password wins',
      () => team({ proxy: { host: 'j', port: 22, sharedPassword: 'sp', passwordRef: 'conn:h1:proxy_password' } as never }),
      { proxy: expect.objectContaining({ kind: 'ssh', password: 'sp' }) },
      [],
    ],
  ])('%s', async (_name, host, expected, absent) => {
    signIn();
    await mirror('conn:h1:password', 'mirrored-pw');
    await mirror('kc:k', 'mirrored-key');
    await mirror('conn:h1:proxy_password', 'mirrored-proxy');
    const result = await resolve_connection_secrets(host());
    expect(result).toMatchObject({ host: 'a', port: 22, username: 'root', authMethod: 'password', encoding: 'utf-8', ...expected });
    for (const key of absent) expect(result).not.toHaveProperty(key);
  });

  it('a tombstone counts as missing, and signed out nothing is read from the mirror', async () => {
    signIn();
    await mirror('conn:h1:password', 'pw');
    useKeychainMirrorStore.getState().removeEntry('conn:h1:password');
    expect(await resolve_connection_secrets(personal({ passwordRef: 'conn:h1:password' }))).not.toHaveProperty('password');

    await mirror('kc:k', 'key');
    setVaultKeySource(null);
    expect(await resolve_connection_secrets(personal({ privateKeyRef: 'kc:k' }))).not.toHaveProperty('privateKeySecret');
  });

  it("after signing in to another account, resolution decrypts with that account's key", async () => {
    const session = signIn({ 'token-a': KEY_A, 'token-b': KEY_B });
    await mirror('conn:h1:password', 'of a');
    session.switchTo('token-b');
    await expect(resolve_connection_secrets(personal({ passwordRef: 'conn:h1:password' }))).rejects.toThrow();
    await mirror('conn:h1:password', 'of b');
    expect((await resolve_connection_secrets(personal({ passwordRef: 'conn:h1:password' }))).password).toBe('of b');
  });

  it('never calls the back end', async () => {
    const bridge = installFakeBridge();
    await resolve_connection_secrets(personal({ passwordRef: 'conn:h1:password', privateKeyRef: 'kc:k' }));
    expect(bridge.calls).toEqual([]);
  });
});

describe('resolve_secret_values', () => {
  it('reads what is still missing from the credential store; a failing read leaves it absent', async () => {
    const bridge = installFakeBridge().on('keychain_get_secret', ({ id }) => {
      if (id === 'conn:h1:password') return 'from store';
      throw 'No matching entry found in secure storage';
    });
    const result = await resolve_secret_values(personal({ protocol: 'rdp', passwordRef: 'conn:h1:password', privateKeyRef: 'kc:gone' }));
    expect(result.password).toBe('from store');
    expect(result).not.toHaveProperty('privateKeySecret');
    expect(bridge.calls.map((c) => c.args.id)).toEqual(['conn:h1:password', 'kc:gone']);
  });

  it('without the desktop bridge it asks nothing', async () => {
    const result = await resolve_secret_values(personal({ passwordRef: 'conn:h1:password' }));
    expect(result).not.toHaveProperty('password');
  });
});

// A team host's record is written by other members: any reference in it names an entry of
// this member's own keychain, e.g. the password of their personal host "bank".
describe("team hosts and the member's keychain", () => {
  const refs = {
    passwordRef: 'conn:bank:password',
    privateKeyRef: 'conn:bank:ssh_key',
    certificateRef: 'kc:bank-cert',
  };
  const jump = { type: 'ssh' as const, host: 'j', port: 22, username: 'u', passwordRef: 'conn:bank:password' };
  it.each<[string, HostRecordInput, Record<string, unknown>]>([
    ['an SSH team host with references only', { ...refs, proxy: jump }, {}],
    ['a key team host', { ...refs, authMethod: 'key' }, {}],
    ['a Telnet team host', { ...refs, protocol: 'telnet', port: 23 }, {}],
    ['an RDP team host', { ...refs, protocol: 'rdp', port: 3389 }, {}],
    ["an HTTP proxy's reference", { proxy: { ...jump, type: 'http', port: 3128 } }, {}],
    [
      'shared secrets still go along',
      { ...refs, sharedPassword: 'team-pw', sharedPrivateKey: 'team-key', proxy: { ...jump, sharedPassword: 'team-jump' } },
      { password: 'team-pw', privateKeySecret: 'team-key', proxy: expect.objectContaining({ password: 'team-jump' }) },
    ],
  ])('%s', async (_name, extra, expected) => {
    signIn();
    for (const id of ['conn:bank:password', 'conn:bank:ssh_key', 'kc:bank-cert']) await mirror(id, 'bank secret');
    const bridge = installFakeBridge().on('keychain_get_secret', () => 'bank secret');
    for (const resolveHost of [resolve_connection_secrets, resolve_secret_values]) {
      const result = await resolveHost(team(extra));
      expect(JSON.stringify(result)).not.toMatch(/bank/);
      expect(result).toMatchObject(expected);
      for (const key of ['password', 'privateKeySecret']) if (!(key in expected)) expect(result).not.toHaveProperty(key);
      if (result.proxy && !('proxy' in expected)) expect(result.proxy).not.toHaveProperty('password');
    }
    expect(bridge.calls).toEqual([]);
  });
});
