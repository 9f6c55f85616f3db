// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { translate } from '../shell/i18n';
import type { HostRecord } from './connectionStore';
import {
  hostFormSchema,
  initialFormValues,
  keychainKeyOptions,
  knownLabels,
  protocolDefaults,
  proxyPortForType,
  snippetOptions,
  startupSnippetFor,
  type HostFormValues,
} from './hostForm';
import { testHost } from '../test/hosts';

const t = (key: Parameters<typeof translate>[1], params?: Record<string, string | number>) => translate('en', key, params);

const host = (patch: Partial<HostRecord> = {}): HostRecord => testHost({ name: 'web', host: '10.0.0.5', username: 'root', ...patch });

describe('protocol defaults', () => {
  const cases: { name: string; protocol: 'ssh' | 'telnet' | 'rdp'; username: string; isNew: boolean; patch: Partial<HostFormValues> }[] = [
    {
      name: 'telnet: port 23, password, no proxy',
      protocol: 'telnet',
      username: 'root',
      isNew: true,
      patch: { port: '23', authMethod: 'password', useProxy: false },
    },
    {
      name: 'telnet on an edited host too',
      protocol: 'telnet',
      username: 'admin',
      isNew: false,
      patch: { port: '23', authMethod: 'password', useProxy: false },
    },
    {
      name: 'rdp: root becomes administrator',
      protocol: 'rdp',
      username: 'root',
      isNew: true,
      patch: { port: '3389', authMethod: 'password', useProxy: false, username: 'administrator' },
    },
    {
      name: 'rdp: blank becomes administrator',
      protocol: 'rdp',
      username: '  ',
      isNew: true,
      patch: { port: '3389', authMethod: 'password', useProxy: false, username: 'administrator' },
    },
    {
      name: 'rdp: another name stays',
      protocol: 'rdp',
      username: 'ann',
      isNew: true,
      patch: { port: '3389', authMethod: 'password', useProxy: false },
    },
    {
      name: 'rdp on an edited host keeps root',
      protocol: 'rdp',
      username: 'root',
      isNew: false,
      patch: { port: '3389', authMethod: 'password', useProxy: false },
    },
    {
      name: 'ssh: administrator becomes root',
      protocol: 'ssh',
      username: 'administrator',
      isNew: true,
      patch: { port: '22', username: 'root' },
    },
    { name: 'ssh: blank becomes root', protocol: 'ssh', username: '', isNew: true, patch: { port: '22', username: 'root' } },
    { name: 'ssh: another name stays', protocol: 'ssh', username: 'deploy', isNew: true, patch: { port: '22' } },
    { name: 'ssh on an edited host changes nothing', protocol: 'ssh', username: 'administrator', isNew: false, patch: {} },
  ];
  it.each(cases)('$name', ({ protocol, username, isNew, patch }) => {
    expect(protocolDefaults(protocol, username, isNew)).toEqual(patch);
  });

  it('ssh → rdp → ssh on a new host gives 3389/administrator, then 22/root', () => {
    let values = initialFormValues();
    values = { ...values, protocol: 'rdp', ...protocolDefaults('rdp', values.username, true) };
    expect([values.port, values.username]).toEqual(['3389', 'administrator']);
    values = { ...values, protocol: 'ssh', ...protocolDefaults('ssh', values.username, true) };
    expect([values.port, values.username]).toEqual(['22', 'root']);
  });
});

describe('initial form values', () => {
  it('of a new host', () => {
    expect(initialFormValues()).toMatchObject({
      protocol: 'ssh',
      port: '22',
      username: 'root',
      authMethod: 'password',
      keySource: 'path',
      proxyType: 'socket',
      proxyPort: '1080',
      useProxy: false,
      encoding: 'utf-8',
    });
  });

  it('of a saved Telnet host keep its own port and never hold a password', () => {
    const values = initialFormValues(host({ protocol: 'telnet', port: 2323, passwordRef: 'conn:h1:password' }));
    expect(values).toMatchObject({ protocol: 'telnet', port: '2323', password: '', newPrivateKeyLabel: 'root@10.0.0.5:2323' });
  });

  it.each([
    [{ privateKeyRef: 'kc:1' }, 'keychain'],
    [{ sharedPrivateKey: 'KEY' }, 'newKeychain'],
    [{ privateKey: '~/.ssh/id' }, 'path'],
  ] as const)('key source of %o is %s', (patch, source) => {
    expect(initialFormValues(host({ authMethod: 'key', ...patch })).keySource).toBe(source);
  });

  it('of a Telnet or RDP record carrying a key or a proxy open as password without proxy', () => {
    const proxy = { type: 'socket', host: 'p', port: 1080 } as HostRecord['proxy'];
    for (const protocol of ['telnet', 'rdp'] as const) {
      expect(initialFormValues(host({ protocol, authMethod: 'key', proxy }))).toMatchObject({ authMethod: 'password', useProxy: false });
    }
    expect(initialFormValues(host({ authMethod: 'key', proxy }))).toMatchObject({ authMethod: 'key', useProxy: true });
  });

  it('take the old single group, and a proxy without type as a jump host', () => {
    const values = initialFormValues(host({ group: 'Prod', proxy: { host: 'b', port: 2200 } as HostRecord['proxy'] }));
    expect(values).toMatchObject({ groups: ['Prod'], useProxy: true, proxyType: 'ssh', proxyHost: 'b', proxyPort: '2200' });
  });
});

describe('proxy port of a proxy type', () => {
  it.each([
    ['the new SOCKS default leaves for a jump host', '1080', 'socket', 'ssh', '22'],
    ['a jump host default becomes SOCKS', '22', 'ssh', 'socket', '1080'],
    ['an empty port takes the HTTP default', ' ', 'socket', 'http', '8080'],
    ['a typed port stays', '9050', 'socket', 'http', '9050'],
    ["a port that is another type's default stays", '22', 'socket', 'http', '22'],
  ])('%s', (_name, port, from, to, expected) => {
    expect(proxyPortForType(port, from, to)).toBe(expected);
  });
});

function errors(values: Partial<HostFormValues>, record?: HostRecord): Record<string, string> {
  const result = hostFormSchema(t, record).safeParse({ ...initialFormValues(record), name: 'n', host: 'h', password: 'pw', ...values });
  const found: Record<string, string> = {};
  if (!result.success) for (const issue of result.error.issues) found[issue.path.join('.')] = issue.message;
  return found;
}

describe('validation messages', () => {
  const saved = host({ passwordRef: 'conn:h1:password' });
  const cases: { name: string; values: Partial<HostFormValues>; record?: HostRecord; expected: Record<string, string> }[] = [
    { name: 'a valid new host', values: {}, expected: {} },
    {
      name: 'empty name, host and username',
      values: { name: '', host: '', username: '' },
      expected: { name: 'Name is required', host: 'Host is required', username: 'Username is required' },
    },
    { name: 'blank name, host and username pass (stored as typed)', values: { name: '  ', host: ' ', username: ' ' }, expected: {} },
    { name: 'empty port', values: { port: '' }, expected: { port: 'A port is a whole number from 1 to 65535.' } },
    { name: 'port 0', values: { port: '0' }, expected: { port: 'A port is a whole number from 1 to 65535.' } },
    { name: 'port 65536', values: { port: '65536' }, expected: { port: 'A port is a whole number from 1 to 65535.' } },
    { name: 'port 22.5', values: { port: '22.5' }, expected: { port: 'A port is a whole number from 1 to 65535.' } },
    { name: 'port 65535', values: { port: '65535' }, expected: {} },
    { name: 'port 1e3', values: { port: '1e3' }, expected: { port: 'A port is a whole number from 1 to 65535.' } },
    { name: 'port 70000', values: { port: '70000' }, expected: { port: 'A port is a whole number from 1 to 65535.' } },
    { name: 'port 0x16', values: { port: '0x16' }, expected: { port: 'A port is a whole number from 1 to 65535.' } },
    { name: 'a host name with a space', values: { host: 'web 01.lan' }, expected: { host: 'A host name has no spaces' } },
    { name: 'a host name with spaces around it passes (stored as typed)', values: { host: ' web.lan ' }, expected: {} },
    {
      name: 'a host name read as an option',
      values: { host: ' -oProxyCommand=x' },
      expected: { host: 'A host name cannot begin with "-"' },
    },
    {
      name: 'a user name read as an option',
      values: { username: '-oProxyCommand=x' },
      expected: { username: 'A user name cannot begin with "-"' },
    },
    { name: 'a dash inside the names passes', values: { host: 'web-01', username: 'ops-team' }, expected: {} },
    {
      name: 'jump host and user read as options',
      values: { useProxy: true, proxyType: 'ssh', proxyHost: '-J', proxyPort: '22', proxyUsername: ' -l' },
      expected: { proxyHost: 'A host name cannot begin with "-"', proxyUsername: 'A user name cannot begin with "-"' },
    },
    {
      name: 'proxy port 1e3',
      values: { useProxy: true, proxyHost: 'b', proxyPort: '1e3' },
      expected: { proxyPort: 'Proxy port is required' },
    },
    { name: 'blank password on a new host', values: { password: '  ' }, expected: { password: 'Password is required' } },
    { name: 'no password on a host with a saved one', values: { password: '' }, record: saved, expected: {} },
    {
      name: 'no password on a key host switched to password',
      values: { password: '', authMethod: 'password' },
      record: host({ authMethod: 'key', passwordRef: 'conn:h1:password' }),
      expected: { password: 'Password is required' },
    },
    {
      name: 'RDP with key authentication',
      values: { protocol: 'rdp', authMethod: 'key' },
      expected: { authMethod: 'Password is required' },
    },
    {
      name: 'key from a blank path',
      values: { authMethod: 'key', keySource: 'path', privateKey: ' ' },
      expected: { privateKey: 'Private key path is required' },
    },
    {
      name: 'existing key not chosen',
      values: { authMethod: 'key', keySource: 'keychain', privateKeyRef: '' },
      expected: { privateKeyRef: 'Please select a keychain entry' },
    },
    {
      name: 'new key without label and value',
      values: { authMethod: 'key', keySource: 'newKeychain', newPrivateKeyLabel: ' ', newPrivateKeyValue: '' },
      expected: { newPrivateKeyLabel: 'Keychain label is required', newPrivateKeyValue: 'Keychain value is required' },
    },
    {
      name: 'proxy on Telnet',
      values: { protocol: 'telnet', useProxy: true, proxyHost: '' },
      expected: { useProxy: 'This protocol does not support proxy settings' },
    },
    { name: 'proxy host blank', values: { useProxy: true, proxyHost: '  ' }, expected: { proxyHost: 'Proxy host is required' } },
    {
      name: 'proxy port empty',
      values: { useProxy: true, proxyHost: 'b', proxyPort: '' },
      expected: { proxyPort: 'Proxy port is required' },
    },
    {
      name: 'proxy port not a number',
      values: { useProxy: true, proxyHost: 'b', proxyPort: 'x' },
      expected: { proxyPort: 'Proxy port is required' },
    },
    {
      name: 'proxy port 70000',
      values: { useProxy: true, proxyHost: 'b', proxyPort: '70000' },
      expected: { proxyPort: 'Proxy port must be between 1 and 65535' },
    },
    {
      name: 'proxy port 0',
      values: { useProxy: true, proxyHost: 'b', proxyPort: '0' },
      expected: { proxyPort: 'Proxy port must be between 1 and 65535' },
    },
    {
      name: 'proxy port 1080.5',
      values: { useProxy: true, proxyHost: 'b', proxyPort: '1080.5' },
      expected: { proxyPort: 'Invalid input' },
    },
    {
      name: 'jump host without user',
      values: { useProxy: true, proxyType: 'ssh', proxyHost: 'b', proxyUsername: ' ' },
      expected: { proxyUsername: 'Proxy username is required' },
    },
    {
      name: 'SOCKS proxy without user passes',
      values: { useProxy: true, proxyType: 'socket', proxyHost: 'b', proxyUsername: '' },
      expected: {},
    },
  ];
  it.each(cases)('$name', ({ values, record, expected }) => {
    expect(errors(values, record)).toEqual(expected);
  });

  it('speaks the interface language', () => {
    const zh = (key: Parameters<typeof translate>[1]) => translate('zh-Hans', key);
    const result = hostFormSchema(zh).safeParse({ ...initialFormValues(), host: 'h', password: 'p' });
    expect(result.success).toBe(false);
    expect(result.error!.issues[0].message).toBe(translate('zh-Hans', 'connections.form.error.nameRequired'));
  });
});

describe('option lists', () => {
  it('merge index keys over live mirror copies, newest first, keys and FIDO2 only', () => {
    const options = keychainKeyOptions(
      [
        { id: 'kc:a', label: 'index a', kind: 'KEY', updatedAt: 10 },
        { id: 'conn:x:password', label: 'pw', kind: 'PASSWORD', updatedAt: 99 },
        { id: 'kc:c', label: '', kind: 'FIDO2', updatedAt: 5 },
      ],
      [
        { id: 'kc:a', label: 'mirror a', kind: 'KEY', updatedAt: 50 },
        { id: 'kc:b', label: 'mirror b', kind: 'KEY', updatedAt: 30 },
        { id: 'kc:d', label: 'gone', kind: 'KEY', updatedAt: 40, deletedAt: 40 },
        { id: 'kc:e', label: 'cert', kind: 'CERTIFICATE', updatedAt: 60 },
      ],
    );
    expect(options.map((o) => o.text)).toEqual(['KEY · mirror b', 'KEY · index a', 'FIDO2 · kc:c']);
  });

  it('describe snippets by description, else tags, else the first body line', () => {
    const options = snippetOptions([
      { id: 's1', title: 'one', description: 'desc', body: 'ls', tags: ['a'], updatedAt: 1 },
      { id: 's2', title: 'two', description: null, body: 'df', tags: ['x', 'y'], updatedAt: 3 },
      { id: 's3', title: 'three', body: 'uptime\nfree -m', tags: [], updatedAt: 2 },
    ]);
    expect(options.map((o) => [o.id, o.description])).toEqual([
      ['s2', 'x · y'],
      ['s3', 'uptime'],
      ['s1', 'desc'],
    ]);
  });

  it('groups and tags of all hosts, unique, trimmed, in Chinese collation', () => {
    const hosts = [host({ groups: [' 生产 ', 'beta', '北京'], tags: ['b', 'a'] }), host({ group: 'alpha', tags: ['a', ' '] })];
    expect(knownLabels(hosts, 'groups')).toEqual(['北京', '生产', 'alpha', 'beta']);
    expect(knownLabels(hosts, 'tags')).toEqual(['a', 'b']);
  });

  it.each([
    ['uptime', undefined, 's1'],
    ['  uptime ', 's2', 's2'],
    ['uptime', 's3', 's1'],
    ['whoami', 's1', undefined],
    ['  ', 's1', undefined],
  ])('start-up command %j chosen %s → %s', (command, chosen, expected) => {
    const options = [
      { id: 's1', value: 'uptime' },
      { id: 's2', value: 'uptime\n' },
      { id: 's3', value: 'df' },
    ];
    expect(startupSnippetFor(command, options, chosen)).toBe(expected);
  });
});
