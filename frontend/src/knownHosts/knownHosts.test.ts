import { describe, expect, it } from 'vitest';
import { composeKnownHostsError, filterKnownHosts, type KnownHostEntry } from './knownHosts';

const entry = (lineNumber: number, hostPattern: string, keyType: string, comment?: string): KnownHostEntry => ({
  lineNumber,
  hostPattern,
  keyType,
  keyPreview: 'AAAAC3NzaC1lZDI1…',
  hashed: hostPattern.startsWith('|1|'),
  ...(comment === undefined ? {} : { comment }),
});

const ENTRIES = [
  entry(1, 'github.com', 'ssh-ed25519', 'Deploy Key'),
  entry(3, '[10.0.0.5]:2222', 'ecdsa-sha2-nistp256'),
  entry(4, '|1|abcDEF=|xyz=', 'ssh-ed25519'),
  entry(7, 'build.example.org', 'ssh-rsa', 'ci runner'),
];

describe('filterKnownHosts', () => {
  it.each([
    ['', [1, 3, 4, 7]],
    ['   ', [1, 3, 4, 7]],
    ['ssh-ed25519', [1, 4]],
    ['  SSH-ED25519 ', [1, 4]],
    ['deploy', [1]],
    ['RUNNER', [7]],
    ['[10.0.0.5]', [3]],
    // A hashed pattern is searched as the stored text.
    ['|1|abcdef', [4]],
    ['nistp', [3]],
    ['github.org', []],
  ])('%j shows lines %j', (search, lines) => {
    expect(filterKnownHosts(ENTRIES, search).map((e) => e.lineNumber)).toEqual(lines);
  });

  it('keeps file order and does not match the key preview', () => {
    expect(filterKnownHosts(ENTRIES, 'AAAAC3')).toEqual([]);
  });
});

describe('composeKnownHostsError', () => {
  it.each([
    ['Failed to remove known host entry.', 'known_hosts entry not found', 'Failed to remove known host entry. known_hosts entry not found'],
    [
      'Failed to load known hosts.',
      new Error('failed to resolve home directory'),
      'Failed to load known hosts. failed to resolve home directory',
    ],
    ['Failed to load known hosts.', 42, 'Failed to load known hosts. 42'],
  ])('%s + %j', (prefix, failure, text) => {
    expect(composeKnownHostsError(prefix, failure)).toBe(text);
  });
});
