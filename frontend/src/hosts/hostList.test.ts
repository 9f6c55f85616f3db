// @vitest-environment node
import { pinyin } from 'pinyin-pro';
import { describe, expect, it } from 'vitest';
import type { HostRecord } from './connectionStore';
import {
  filterHosts,
  groupCounts,
  hostSubtitle,
  hostTab,
  matchesSearch,
  proxyBadge,
  scopedHosts,
  sortHosts,
  tagList,
  type SearchOptions,
} from './hostList';
import { testHost } from '../test/hosts';

let n = 0;
const host = (patch: Partial<HostRecord> = {}): HostRecord =>
  testHost({ id: `h${++n}`, name: 'web', host: '10.0.0.5', username: 'root', ...patch });

const zh: SearchOptions = { pinyin: (text) => pinyin(text, { toneType: 'none', type: 'array' }) };
const en: SearchOptions = {};

describe('search', () => {
  const chinese = host({ name: '生产服务器', host: '数据库.example', username: '管理员', groups: ['华东'], tags: ['核心'] });
  const proxied = host({ name: 'db', proxy: { type: 'ssh', host: 'Bastion.Corp', port: 22, username: 'JumpUser' } });
  const spaced = host({ name: 'my server', host: 'x' });
  const cases: { name: string; target: HostRecord; q: string; options: SearchOptions; found: boolean }[] = [
    { name: 'full pinyin of the name in zh-Hans', target: chinese, q: 'shengchan', options: zh, found: true },
    { name: 'initials of the name in zh-Hans', target: chinese, q: 'scfwq', options: zh, found: true },
    { name: 'pinyin with blanks in the query', target: chinese, q: 'sheng chan', options: zh, found: true },
    { name: 'pinyin in upper case', target: chinese, q: 'SCFWQ', options: zh, found: true },
    { name: 'no pinyin in English', target: chinese, q: 'shengchan', options: en, found: false },
    { name: 'no initials in English', target: chinese, q: 'scfwq', options: en, found: false },
    { name: 'group pinyin in zh-Hans', target: chinese, q: 'huadong', options: zh, found: true },
    { name: 'tag initials in zh-Hans', target: chinese, q: 'hx', options: zh, found: true },
    { name: 'never pinyin for the address', target: chinese, q: 'shujuku', options: zh, found: false },
    { name: 'never pinyin for the user name', target: chinese, q: 'gly', options: zh, found: false },
    { name: 'Chinese text itself', target: chinese, q: '服务', options: en, found: true },
    { name: 'proxy host, any case', target: proxied, q: 'bastion.c', options: en, found: true },
    { name: 'proxy user, any case', target: proxied, q: 'jumpu', options: en, found: true },
    { name: 'a leading blank is kept and must match', target: spaced, q: ' server', options: en, found: true },
    { name: 'a leading blank the text lacks', target: host({ name: 'server', host: 'x' }), q: ' server', options: en, found: false },
    { name: 'address substring', target: host(), q: '0.0.5', options: en, found: true },
  ];
  it.each(cases)('$name', ({ target, q, options, found }) => {
    expect(matchesSearch(target, q, options)).toBe(found);
  });
});

describe('filters, counts and tags', () => {
  const a = host({ name: 'a', groups: ['Prod', 'DB'], tags: ['api', 'Zeta'] });
  const b = host({ name: 'b', group: 'Prod', tags: ['beta'] });
  const c = host({ name: 'c' });
  const t1 = host({ name: 't', sourceScope: 'team', teamId: 't1', teamName: 'Ops', groups: ['Prod'], tags: ['api'] });
  const all = [a, b, c, t1];

  it('counts follow the scope only; hosts without groups add no card', () => {
    expect(groupCounts(scopedHosts(all, 'all'))).toEqual([
      { group: 'Prod', count: 3 },
      { group: 'DB', count: 1 },
    ]);
    expect(groupCounts(scopedHosts(all, 'personal'))).toEqual([
      { group: 'Prod', count: 2 },
      { group: 'DB', count: 1 },
    ]);
    expect(groupCounts([c])).toEqual([]);
  });

  it('a group named like the internal bucket stays hidden', () => {
    expect(groupCounts([host({ groups: ['Uncategorized'] }), host({ groups: ['x'] })])).toEqual([{ group: 'x', count: 1 }]);
  });

  it.each([
    { filters: { group: 'Prod', search: '' }, names: ['a', 'b', 't'] },
    { filters: { group: 'DB', search: '' }, names: ['a'] },
    { filters: { tag: 'api', search: '' }, names: ['a', 't'] },
    { filters: { group: 'Prod', tag: 'beta', search: '' }, names: ['b'] },
    { filters: { tag: 'Api', search: '' }, names: [] },
    { filters: { search: 'zeta' }, names: ['a'] },
  ])('filter $filters', ({ filters, names }) => {
    expect(filterHosts(all, filters).map((h) => h.name)).toEqual(names);
  });

  it('scope team without team hosts is empty', () => {
    expect(scopedHosts([a, b], 'team')).toEqual([]);
  });

  it('tags sort by code units and narrow by the tag search', () => {
    expect(tagList(all, '')).toEqual(['Zeta', 'api', 'beta']);
    expect(tagList(all, 'ET')).toEqual(['Zeta', 'beta']);
  });
});

describe('ordering', () => {
  const never1 = host({ name: 'n1', createdAt: 5 });
  const recent = host({ name: 'r', lastConnected: 300, createdAt: 1 });
  const never2 = host({ name: 'n2', createdAt: 9 });
  const older = host({ name: 'o', lastConnected: 100, createdAt: 7 });
  const list = [never1, recent, never2, older];

  it.each([
    ['default', ['n1', 'r', 'n2', 'o']],
    ['recent', ['r', 'o', 'n1', 'n2']],
    ['newest', ['n2', 'o', 'n1', 'r']],
    ['name', ['n1', 'n2', 'o', 'r']],
  ] as const)('%s', (sort, names) => {
    expect(sortHosts(list, sort).map((h) => h.name)).toEqual(names);
  });
});

describe('card texts and tabs', () => {
  it.each([
    ['ssh when absent, with the address', { protocol: undefined as never, username: 'ann' }, 'ssh, ann@10.0.0.5:22'],
    ['a team host without a team name', { sourceScope: 'team' as const, teamName: '' }, 'Team, ssh, root@10.0.0.5:22'],
    [
      'a team host',
      { sourceScope: 'team' as const, teamName: 'Ops', protocol: 'telnet' as const, port: 23 },
      'Ops, telnet, root@10.0.0.5:23',
    ],
  ])('subtitle: %s', (_name, patch, line) => {
    expect(hostSubtitle(host(patch), 'Team')).toBe(line);
  });

  it.each([
    ['none without a proxy', undefined, undefined],
    ['HTTP', { type: 'http', host: 'p', port: 3128, username: 'u' }, 'Proxy: HTTP · u@p:3128'],
    ['SOCKS5, stored as socket', { type: 'socket', host: 's', port: 1080 }, 'Proxy: SOCKS5 · s:1080'],
    ['a jump host when the type is absent', { host: 'j', port: 22 }, 'Proxy: SSH · j:22'],
  ])('proxy badge: %s', (_name, proxy, badge) => {
    expect(proxyBadge(host({ proxy: proxy as HostRecord['proxy'] }), 'Proxy')).toBe(badge);
  });

  it('terminal and remote-desktop tabs carry the host and its accent; quick repeats get distinct ids', () => {
    const ssh = host({ id: 'abc', name: 'web', detectedOs: 'debian' });
    const first = hostTab(ssh, 1000);
    const second = hostTab(ssh, 1000);
    expect(first).toEqual({ id: 'conn-abc-1000', title: 'web', type: 'terminal', connectionId: 'abc', iconColor: '#A81D33' });
    expect(second.id).toBe('conn-abc-1001');
    expect(hostTab(host({ id: 'w', name: 'win', protocol: 'rdp' }), 5000)).toEqual({
      id: 'rdp-w-5000',
      title: 'win',
      type: 'rdp',
      connectionId: 'w',
      iconColor: '#0078d4',
    });
  });
});
