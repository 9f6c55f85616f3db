// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { normalizePersonalHost } from '../hosts/connectionStore';
import type { KeychainEntryMeta } from '../keychain/keychainCommands';
import { buildCreatePayload, entryKindLine, filterKeychainEntries, listKeychainView, type CreateForm } from './keychainListing';
import type { KeychainMirrorEntry } from '../keychain/keychainMirror';

const meta = (id: string, kind: string, updatedAt: number, extra: Partial<KeychainEntryMeta> = {}): KeychainEntryMeta => ({
  id,
  label: `index ${id}`,
  kind,
  connectionId: null,
  createdAt: 1,
  updatedAt,
  lastUsedAt: null,
  ...extra,
});
const copy = (id: string, kind: string, updatedAt: number, extra: Partial<KeychainMirrorEntry> = {}): KeychainMirrorEntry => ({
  id,
  label: `mirror ${id}`,
  kind,
  encryptedValue: { version: 1, algorithm: 'AES-GCM', iv: '', ciphertext: '' },
  connectionId: null,
  publicKey: null,
  createdAt: 1,
  updatedAt,
  lastUsedAt: null,
  ...extra,
});

const host = normalizePersonalHost({
  id: 'h1',
  name: 'Build box',
  host: 'ci.example',
  port: 2222,
  username: 'deploy',
  authMethod: 'key',
  createdAt: 1,
  updatedAt: 1,
});

describe('keychain listing', () => {
  it('merges index and mirror: a copy as new or newer wins, tombstones and passwords are left out, newest first', () => {
    const index = [
      meta('kc:tie', 'KEY', 5),
      meta('kc:older-copy', 'CERTIFICATE', 4),
      meta('kc:tomb', 'FIDO2', 2),
      meta('conn:h1:password', 'PASSWORD', 9),
      meta('kc:no-time', 'KEY', undefined as never, { createdAt: 3 }),
    ];
    const mirror = [
      copy('kc:tie', 'KEY', 5),
      copy('kc:older-copy', 'CERTIFICATE', 3),
      copy('kc:only-mirror', 'KEY', 8),
      copy('kc:tomb', 'FIDO2', 7, { encryptedValue: null, deletedAt: 7 }),
      copy('conn:h1:proxy_password', 'PASSWORD', 10),
    ];
    expect(listKeychainView(index, mirror).map((e) => [e.id, e.label])).toEqual([
      ['kc:only-mirror', 'mirror kc:only-mirror'],
      ['kc:tie', 'mirror kc:tie'],
      ['kc:older-copy', 'index kc:older-copy'],
      ['kc:no-time', 'index kc:no-time'],
      ['kc:tomb', 'index kc:tomb'],
    ]);
  });

  const entries = listKeychainView(
    [meta('kc:1', 'KEY', 2, { label: 'Deploy key', connectionId: 'h1' }), meta('kc:2', 'CERTIFICATE', 1, { label: 'CA' })],
    [],
  );

  it.each([
    ['', ['kc:1', 'kc:2']],
    ['deploy key', ['kc:1']],
    ['certificate', ['kc:2']],
    ['KC:2', ['kc:2']],
    ['build box', ['kc:1']],
    ['ci.example', ['kc:1']],
    ['  DEPLOY  ', ['kc:1']],
    ['nothing like it', []],
  ])('search %j', (q, ids) => {
    expect(filterKeychainEntries(entries, q, [host]).map((e) => e.id)).toEqual(ids);
  });

  it('names the linked personal host beside the kind', () => {
    expect(entries.map((e) => entryKindLine(e, [host]))).toEqual(['KEY · deploy@ci.example:2222', 'CERTIFICATE']);
    expect(entryKindLine(entries[0], [])).toBe('KEY');
  });
});

describe('create rules', () => {
  const form = (extra: Partial<CreateForm>): CreateForm => ({ kind: 'KEY', label: 'My key', value: 'secret', publicKey: '', ...extra });
  it.each<[string, Partial<CreateForm>, unknown]>([
    ['blank label', { label: '   ' }, { error: 'keychain.create.errorLabel' }],
    ['blank value', { value: ' \n ' }, { error: 'keychain.create.errorValue' }],
    [
      'label and value trimmed, blank public key none',
      { label: ' My key ', value: '  -----BEGIN-----\n ' },
      { id: 'kc:x', label: 'My key', kind: 'KEY', value: '-----BEGIN-----', publicKey: null, connectionId: null },
    ],
    [
      'public key of a KEY trimmed',
      { publicKey: ' ssh-ed25519 AAAA x \n' },
      { id: 'kc:x', label: 'My key', kind: 'KEY', value: 'secret', publicKey: 'ssh-ed25519 AAAA x', connectionId: null },
    ],
    [
      'no public key for a CERTIFICATE even if one was typed',
      { kind: 'CERTIFICATE', publicKey: 'ssh-ed25519 AAAA' },
      { id: 'kc:x', label: 'My key', kind: 'CERTIFICATE', value: 'secret', publicKey: null, connectionId: null },
    ],
  ])('%s', (_name, extra, expected) => {
    expect(buildCreatePayload(form(extra), 'kc:x')).toEqual(expected);
  });

  it('gives each new entry a "kc:" id with a random UUID', () => {
    const a = buildCreatePayload(form({})) as { id: string };
    const b = buildCreatePayload(form({})) as { id: string };
    expect(a.id).toMatch(/^kc:[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(a.id).not.toBe(b.id);
  });
});
