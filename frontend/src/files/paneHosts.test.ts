import { describe, expect, it } from 'vitest';
import type { ResolvedConnection } from '../hosts/resolveSecrets';
import { host } from './testHosts';
import { filterHosts, needsTypedPassword, sftpConnection, sftpHosts, validSelectedHost } from './paneHosts';

describe('sftpConnection', () => {
  const record = host({ id: 'h', privateKey: '/home/u/.ssh/id_ed25519', passwordRef: 'conn:h:password' });
  it.each<[string, Partial<ResolvedConnection>, string, Record<string, unknown>]>([
    ['typed password wins over the resolved one', { password: 'stored' }, 'typed', { password: 'typed' }],
    ['the resolved password without a typed one', { password: 'stored' }, '', { password: 'stored' }],
    ['no password at all stays absent', {}, '', { password: undefined }],
    ['key text wins over the key path', { privateKeySecret: 'KEY TEXT' }, '', { privateKey: 'KEY TEXT' }],
    ['the key path without key text', {}, '', { privateKey: '/home/u/.ssh/id_ed25519' }],
  ])('%s', (_name, resolved, typed, expected) => {
    const connection = sftpConnection({ ...record, ...resolved } as ResolvedConnection, record, typed);
    for (const [key, value] of Object.entries(expected)) expect(connection[key]).toBe(value);
    if (expected.password === undefined) expect('password' in connection).toBe(false);
    expect(connection.passwordRef).toBe('conn:h:password');
  });

  it('leaves privateKey out when there is neither text nor path', () => {
    const bare = host({ id: 'b' });
    expect('privateKey' in sftpConnection(bare as ResolvedConnection, bare, '')).toBe(false);
  });
});

describe('host list rules', () => {
  const hosts = [
    host({ id: 'a', name: 'Web', host: 'web.example.com', groups: ['Prod'], tags: ['nginx'] }),
    host({ id: 'b', name: 'DB', username: 'postgres', group: 'Data' }),
    host({ id: 'c', name: 'Win', protocol: 'rdp' }),
    host({ id: 'd', name: 'Old', protocol: undefined as unknown as 'ssh' }),
  ];

  it('offers SSH hosts only, a missing protocol counting as SSH, personal before team', () => {
    const team = [host({ id: 't', protocol: 'telnet' }), host({ id: 'team:1:x', sourceScope: 'team' })];
    expect(sftpHosts(hosts, team).map((h) => h.id)).toEqual(['a', 'b', 'd', 'team:1:x']);
  });

  it.each([
    ['', ['a', 'b', 'c', 'd']],
    ['  PROD ', ['a']],
    ['nginx', ['a']],
    ['postgres', ['b']],
    ['data', ['b']],
    ['web nginx', []],
    ['example.com', ['a']],
  ])('search %j', (query, ids) => {
    expect(filterHosts(hosts, query).map((h) => h.id)).toEqual(ids);
  });

  it.each<[string | null, string | undefined, boolean, string | null]>([
    ['b', undefined, false, 'b'],
    ['gone', undefined, false, 'a'],
    [null, undefined, false, 'a'],
    ['b', 'fixed', false, 'fixed'],
    ['b', undefined, true, null],
  ])('selected %s, fixed %s, local %s → %s', (selected, fixed, local, expected) => {
    expect(validSelectedHost(hosts, selected, fixed, local)).toBe(expected);
  });

  it('asks for a typed password only for password hosts without a stored or shared one', () => {
    expect(needsTypedPassword(host({ id: 'x' }))).toBe(true);
    expect(needsTypedPassword(host({ id: 'x', passwordRef: 'conn:x:password' }))).toBe(false);
    expect(needsTypedPassword(host({ id: 'x', sharedPassword: 'pw' }))).toBe(false);
    expect(needsTypedPassword(host({ id: 'x', authMethod: 'key' }))).toBe(false);
    expect(needsTypedPassword(undefined)).toBe(false);
  });
});
