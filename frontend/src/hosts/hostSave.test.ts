// @vitest-environment node
import { describe, expect, it } from 'vitest';
import type { HostRecord, HostRecordInput } from './connectionStore';
import { initialFormValues, type HostFormValues } from './hostForm';
import { buildHostRecord, submitHost, type HostSubmitDeps } from './hostSave';

const saved = (patch: Partial<HostRecord> = {}): HostRecord => ({
  id: 'h1',
  name: 'web',
  protocol: 'ssh',
  host: '10.0.0.5',
  port: 22,
  username: 'root',
  authMethod: 'password',
  passwordRef: 'conn:h1:password',
  encoding: 'utf-8',
  createdAt: 100,
  updatedAt: 200,
  lastConnected: 150,
  sourceScope: 'personal',
  readOnly: false,
  ...patch,
});

function fakeDeps(options: { desktop?: boolean; failUpsert?: string; failDelete?: boolean } = {}) {
  const calls: string[] = [];
  const records: { op: string; record: HostRecordInput }[] = [];
  const deps: HostSubmitDeps = {
    desktop: options.desktop ?? true,
    newId: () => 'new1',
    upsertSecret: async (p) => {
      calls.push(
        `upsert ${p.id} ${p.kind} ${JSON.stringify(p.value)} ${p.label}${p.publicKey ? ` pub=${p.publicKey}` : ''} for ${p.connectionId}`,
      );
      if (options.failUpsert && p.id.endsWith(options.failUpsert)) throw 'Platform secure storage failure: locked';
    },
    mirrorSecret: async (p) => {
      calls.push(`mirror ${p.id}`);
    },
    deleteSecret: async (id) => {
      calls.push(`delete ${id}`);
      if (options.failDelete) throw 'index unreadable';
    },
    forgetSecret: (id) => calls.push(`forget ${id}`),
    relinkSecret: (id, label, kind, connectionId) => calls.push(`relink ${id} ${kind} ${label ?? '(listed)'} for ${connectionId}`),
    addConnection: (record) => {
      records.push({ op: 'add', record });
      return record.id as string;
    },
    updateConnection: (_id, record) => records.push({ op: 'update', record }),
    recordChange: (action) => calls.push(`log ${action}`),
  };
  return { deps, calls, records };
}

const form = (patch: Partial<HostFormValues>, record?: HostRecord): HostFormValues => ({
  ...initialFormValues(record),
  name: 'web',
  host: '10.0.0.5',
  ...patch,
});

describe('keychain calls while saving', () => {
  const proxied = saved({ proxy: { type: 'socket', host: 'b', port: 1080, passwordRef: 'conn:h1:proxy_password' } });
  const cases: { name: string; values: Partial<HostFormValues>; record?: HostRecord; desktop?: boolean; calls: string[] }[] = [
    {
      name: 'new host with a typed password',
      values: { password: '  s3cret  ' },
      calls: ['upsert conn:new1:password PASSWORD "s3cret" root@10.0.0.5:22 for new1', 'mirror conn:new1:password', 'log created'],
    },
    {
      name: 'edited host with nothing typed re-links its password',
      record: saved(),
      values: { password: '' },
      calls: ['relink conn:h1:password PASSWORD root@10.0.0.5:22 for h1', 'log updated'],
    },
    {
      name: 'edited host with a new password rewrites its own entry',
      record: saved({ passwordRef: 'kc:custom' }),
      values: { password: 'new', port: '2222' },
      calls: ['upsert kc:custom PASSWORD "new" root@10.0.0.5:2222 for h1', 'mirror kc:custom', 'log updated'],
    },
    {
      name: 'a key host switched to password gets the host password id',
      record: saved({ authMethod: 'key', passwordRef: undefined, privateKey: '~/.ssh/id' }),
      values: { authMethod: 'password', password: 'pw' },
      calls: ['upsert conn:h1:password PASSWORD "pw" root@10.0.0.5:22 for h1', 'mirror conn:h1:password', 'log updated'],
    },
    {
      name: 'switching password → key file deletes the old password entry',
      record: saved(),
      values: { authMethod: 'key', keySource: 'path', privateKey: ' ~/.ssh/id_ed25519 ' },
      calls: ['delete conn:h1:password', 'forget conn:h1:password', 'log updated'],
    },
    {
      name: 'existing keychain key is re-linked',
      values: { authMethod: 'key', keySource: 'keychain', privateKeyRef: ' kc:abc ' },
      calls: ['relink kc:abc KEY (listed) for new1', 'log created'],
    },
    {
      name: 'new key goes under the host key id with its public key',
      values: {
        authMethod: 'key',
        keySource: 'newKeychain',
        newPrivateKeyLabel: ' my key ',
        newPrivateKeyKind: 'FIDO2',
        newPublicKey: ' ssh-ed25519 AAA ',
        newPrivateKeyValue: 'KEYTEXT\n',
      },
      calls: ['upsert conn:new1:ssh_key FIDO2 "KEYTEXT\\n" my key pub=ssh-ed25519 AAA for new1', 'mirror conn:new1:ssh_key', 'log created'],
    },
    {
      name: 'password, then key, then proxy: a typed proxy password comes last',
      record: saved(),
      values: {
        authMethod: 'key',
        keySource: 'newKeychain',
        newPrivateKeyLabel: 'k',
        newPrivateKeyValue: 'K',
        useProxy: true,
        proxyType: 'http',
        proxyHost: 'p',
        proxyPort: '3128',
        proxyPassword: ' pp ',
      },
      calls: [
        'delete conn:h1:password',
        'forget conn:h1:password',
        'upsert conn:h1:ssh_key KEY "K" k for h1',
        'mirror conn:h1:ssh_key',
        'upsert conn:h1:proxy_password PASSWORD "pp" web proxy for h1',
        'mirror conn:h1:proxy_password',
        'log updated',
      ],
    },
    {
      name: 'a nameless host labels its proxy with the host label',
      values: { name: '', password: 'pw', useProxy: true, proxyType: 'socket', proxyHost: 'p', proxyPassword: 'pp' },
      calls: [
        'upsert conn:new1:password PASSWORD "pw" root@10.0.0.5:22 for new1',
        'mirror conn:new1:password',
        'upsert conn:new1:proxy_password PASSWORD "pp" root@10.0.0.5:22 proxy for new1',
        'mirror conn:new1:proxy_password',
        'log created',
      ],
    },
    {
      name: 'proxy kept with nothing typed re-links its entry',
      record: proxied,
      values: { proxyPassword: '' },
      calls: [
        'relink conn:h1:password PASSWORD root@10.0.0.5:22 for h1',
        'relink conn:h1:proxy_password PASSWORD web proxy for h1',
        'log updated',
      ],
    },
    {
      name: 'proxy switched off deletes its password entry',
      record: proxied,
      values: { useProxy: false },
      calls: [
        'relink conn:h1:password PASSWORD root@10.0.0.5:22 for h1',
        'delete conn:h1:proxy_password',
        'forget conn:h1:proxy_password',
        'log updated',
      ],
    },
    {
      name: 'outside the desktop runtime nothing reaches the keychain',
      desktop: false,
      record: proxied,
      values: { password: 'typed', authMethod: 'password', useProxy: false },
      calls: ['log updated'],
    },
  ];

  it.each(cases)('$name', async ({ values, record, desktop, calls: expected }) => {
    const { deps, calls } = fakeDeps({ desktop });
    await submitHost({ values: form(values, record), record, snippets: [] }, deps);
    expect(calls).toEqual(expected);
  });

  it('a failed upsert stops before anything later runs or any record is written', async () => {
    const { deps, calls, records } = fakeDeps({ failUpsert: ':ssh_key' });
    const values = form({
      authMethod: 'key',
      keySource: 'newKeychain',
      newPrivateKeyLabel: 'k',
      newPrivateKeyValue: 'K',
      useProxy: true,
      proxyHost: 'p',
      proxyPassword: 'pp',
    });
    await expect(submitHost({ values, snippets: [] }, deps)).rejects.toBe('Platform secure storage failure: locked');
    expect(calls).toEqual(['upsert conn:new1:ssh_key KEY "K" k for new1']);
    expect(records).toEqual([]);
  });

  it('a new host whose later write fails takes back the entries it wrote; an edited host keeps its own', async () => {
    const fresh = fakeDeps({ failUpsert: ':proxy_password' });
    const values = form({ password: 'pw', useProxy: true, proxyHost: 'p', proxyPassword: 'pp' });
    await expect(submitHost({ values, snippets: [] }, fresh.deps)).rejects.toBeTruthy();
    expect(fresh.calls).toEqual([
      'upsert conn:new1:password PASSWORD "pw" root@10.0.0.5:22 for new1',
      'mirror conn:new1:password',
      'upsert conn:new1:proxy_password PASSWORD "pp" web proxy for new1',
      'delete conn:new1:password',
      'forget conn:new1:password',
    ]);

    const edited = fakeDeps({ failUpsert: ':proxy_password' });
    await expect(
      submitHost(
        { values: form({ password: 'pw', useProxy: true, proxyHost: 'p', proxyPassword: 'pp' }, saved()), record: saved(), snippets: [] },
        edited.deps,
      ),
    ).rejects.toBeTruthy();
    expect(edited.calls.filter((c) => c.startsWith('delete'))).toEqual([]);
  });

  it('a failed delete of the replaced password does not stop the save', async () => {
    const { deps, calls, records } = fakeDeps({ failDelete: true });
    await submitHost({ values: form({ authMethod: 'key', privateKey: '~/.ssh/id' }, saved()), record: saved(), snippets: [] }, deps);
    expect(calls).toEqual(['delete conn:h1:password', 'forget conn:h1:password', 'log updated']);
    expect(records).toHaveLength(1);
  });
});

describe('the record written', () => {
  it('a new password host: references only, trimmed lists, proxy with its reference', async () => {
    const { deps } = fakeDeps();
    const record = await buildHostRecord(
      {
        values: form({
          name: ' web ',
          password: 'pw',
          groups: [' Prod ', 'Prod', ''],
          tags: ['api', ' api'],
          startupCommand: '  uptime ',
          startupSnippetId: '',
          useProxy: true,
          proxyType: 'ssh',
          proxyHost: ' jump ',
          proxyPort: '2200',
          proxyUsername: ' j ',
          proxyPassword: 'pp',
        }),
        snippets: [{ id: 's1', value: 'uptime' }],
      },
      deps,
    );
    expect(JSON.parse(JSON.stringify(record))).toEqual({
      id: 'new1',
      name: ' web ',
      protocol: 'ssh',
      host: '10.0.0.5',
      port: 22,
      username: 'root',
      authMethod: 'password',
      passwordRef: 'conn:new1:password',
      groups: ['Prod'],
      group: 'Prod',
      tags: ['api'],
      startupCommand: 'uptime',
      startupSnippetId: 's1',
      encoding: 'utf-8',
      proxy: { type: 'ssh', host: 'jump', port: 2200, username: 'j', passwordRef: 'conn:new1:proxy_password' },
    });
    expect(JSON.stringify(record)).not.toContain('"pw"');
  });

  it.each([
    ['socket', 1080],
    ['http', 8080],
    ['ssh', 22],
  ] as const)("an empty %s proxy port is saved as that kind's usual port %i", async (proxyType, port) => {
    const { deps } = fakeDeps();
    const record = await buildHostRecord(
      { values: form({ password: 'pw', useProxy: true, proxyType, proxyHost: 'p', proxyPort: '', proxyUsername: 'j' }), snippets: [] },
      deps,
    );
    expect(record.proxy).toMatchObject({ type: proxyType, port });
  });

  it('an edit to key authentication drops the password reference and keeps the record’s times', async () => {
    const { deps } = fakeDeps();
    const record = await buildHostRecord(
      {
        values: form({ authMethod: 'key', keySource: 'newKeychain', newPrivateKeyLabel: 'k', newPrivateKeyValue: 'K' }, saved()),
        record: saved(),
        snippets: [],
      },
      deps,
    );
    expect(record).toMatchObject({
      authMethod: 'key',
      privateKeyRef: 'conn:h1:ssh_key',
      createdAt: 100,
      updatedAt: 200,
      lastConnected: 150,
      sourceScope: 'personal',
    });
    expect('passwordRef' in record && record.passwordRef === undefined).toBe(true);
    expect(record.sharedPrivateKey).toBeUndefined();
  });
});
