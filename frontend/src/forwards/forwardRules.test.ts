import { describe, expect, it } from 'vitest';
import { normalizeTeamHost, normalizePersonalHost, type HostRecord } from '../hosts/connectionStore';
import { translate } from '../shell/i18n';
import {
  activeForwardTitle,
  addForwardOutput,
  appendOutputLines,
  forwardSummary,
  hostLine,
  kindLabel,
  offeredHosts,
  parsePortInput,
  startForwardPayload,
  type PortForwardSessionInfo,
} from './forwardRules';
import { migratePortForwarding, newPortForwardRule, type PortForwardRule } from './portForwardRuleStore';

const NOW = 1_700_000_000_000;
const t = (key: Parameters<typeof translate>[1]) => translate('en', key);

describe('rule migration', () => {
  it.each([
    ['no state', undefined, []],
    ['no rules', { other: 1 }, []],
    ['rules not a list', { rules: 'x' }, []],
    ['no timestamps', { rules: [{ id: 'a', name: 'A' }] }, [{ id: 'a', name: 'A', createdAt: NOW, updatedAt: NOW }]],
    ['createdAt only', { rules: [{ id: 'b', createdAt: 5 }] }, [{ id: 'b', createdAt: 5, updatedAt: 5 }]],
    ['both kept', { rules: [{ id: 'c', createdAt: 5, updatedAt: 9 }] }, [{ id: 'c', createdAt: 5, updatedAt: 9 }]],
    ['updatedAt only', { rules: [{ id: 'd', updatedAt: 9 }] }, [{ id: 'd', createdAt: NOW, updatedAt: 9 }]],
  ])('%s', (_name, stored, rules) => {
    expect(migratePortForwarding(stored, NOW)).toEqual({ rules });
  });
});

describe('output lines', () => {
  it.each([
    ['a\r\n\r\nb  \n', [], ['a', 'b']],
    ['', ['x'], ['x']],
    ['\n\r\n  \n', ['x'], ['x']],
    ['tail', ['x'], ['x', 'tail']],
    ['warn\tx \r', [], ['warn\tx']],
  ])('%j after %j', (data, before, after) => {
    expect(appendOutputLines(before, data)).toEqual(after);
  });

  it.each([
    ['a prompt alone is not running', ["ops@srv's password: "], ["ops@srv's password:"], false],
    [
      'the flagged ready line says running and is not shown',
      ["ops@srv's password: ", '\r\n', '!vorla-forward-ready\r\n'],
      ["ops@srv's password:"],
      true,
    ],
    [
      'the ready text from the server (a banner) is shown and is not running',
      ['Welcome\r\nvorla-forward-ready\r\n', "ops@srv's password: "],
      ['Welcome', 'vorla-forward-ready', "ops@srv's password:"],
      false,
    ],
    [
      "only the flagged line goes, the server's text after it stays",
      ['!vorla-forward-ready\r\nvorla-forward-ready\r\n'],
      ['vorla-forward-ready'],
      true,
    ],
    ['running stays once seen', ['!vorla-forward-ready\r\n', 'channel 2: open failed\r\n'], ['channel 2: open failed'], true],
    [
      'a refused login never runs',
      ['Permission denied, please try again.\r\n', "ops@srv's password: "],
      ['Permission denied, please try again.', "ops@srv's password:"],
      false,
    ],
  ])('forward output: %s', (_name, chunks, lines, ready) => {
    let output: ReturnType<typeof addForwardOutput> | undefined;
    // "!" begins an event the back end flagged as beginning with the client's own ready line.
    for (const chunk of chunks) output = addForwardOutput(output, chunk.replace(/^!/, ''), chunk.startsWith('!'));
    expect([output!.lines, output!.ready]).toEqual([lines, ready]);
  });

  it('keeps the last 200 lines of a session', () => {
    const full = Array.from({ length: 200 }, (_, i) => `line ${i + 1}`);
    const next = appendOutputLines(full, 'line 201\n');
    expect(next).toHaveLength(200);
    expect(next[0]).toBe('line 2');
    expect(next.at(-1)).toBe('line 201');
    const burst = appendOutputLines([], Array.from({ length: 450 }, (_, i) => `b${i}`).join('\n'));
    expect(burst).toHaveLength(200);
    expect(burst[0]).toBe('b250');
  });
});

describe('start payload', () => {
  const rule = (changes: Partial<PortForwardRule>): PortForwardRule => ({
    ...newPortForwardRule({ name: 'web', connectionId: 'h1', now: NOW, id: 'r1' }),
    ...changes,
  });
  it.each([
    ['defaults', {}, { kind: 'local', bindHost: '127.0.0.1', bindPort: 8080, targetHost: '127.0.0.1', targetPort: 80 }],
    [
      'NaN ports become 0',
      { bindPort: Number.NaN, targetPort: Number.NaN },
      { kind: 'local', bindHost: '127.0.0.1', bindPort: 0, targetHost: '127.0.0.1', targetPort: 0 },
    ],
    [
      'absent target',
      { kind: 'dynamic', targetHost: undefined, targetPort: undefined },
      { kind: 'dynamic', bindHost: '127.0.0.1', bindPort: 8080, targetHost: '', targetPort: 0 },
    ],
    // A dynamic rule still sends its stored target; the back end ignores it.
    [
      'dynamic keeps target',
      { kind: 'dynamic', targetHost: 'db', targetPort: 5432 },
      { kind: 'dynamic', bindHost: '127.0.0.1', bindPort: 8080, targetHost: 'db', targetPort: 5432 },
    ],
  ])('%s', (_name, changes, forward) => {
    const connection = { host: 'example', port: 22 };
    expect(startForwardPayload(rule(changes), connection)).toEqual({ name: 'web', connection, forward });
  });

  it.each([
    ['8080', 8080],
    ['abc', 0],
    ['', 0],
    ['  ', 0],
    ['22x', 0],
    [' 2222 ', 2222],
  ])('port field %j stores %j', (text, value) => {
    expect(parsePortInput(text)).toBe(value);
  });
});

describe('labels and summaries', () => {
  it.each([
    ['local', 'Local (-L)'],
    ['remote', 'Remote (-R)'],
    ['dynamic', 'Dynamic (-D)'],
    ['weird', 'weird'],
  ])('kind %s', (kind, label) => {
    expect(kindLabel(kind, t)).toBe(label);
  });

  it.each([
    [{ kind: 'local', bindHost: '127.0.0.1', bindPort: 8080, targetHost: 'db', targetPort: 5432 }, '127.0.0.1:8080 → db:5432'],
    [{ kind: 'remote', bindHost: '0.0.0.0', bindPort: 9000, targetHost: 'localhost', targetPort: 3000 }, '0.0.0.0:9000 → localhost:3000'],
    [{ kind: 'dynamic', bindHost: '127.0.0.1', bindPort: 1080, targetHost: 'x', targetPort: 1 }, '127.0.0.1:1080 (SOCKS)'],
  ])('%j', (forward, summary) => {
    expect(forwardSummary(forward)).toBe(summary);
  });

  it('titles a running forward by its name, else user@host', () => {
    const info: PortForwardSessionInfo = {
      sessionId: 'pf-1',
      name: '',
      connectionHost: 'srv',
      connectionPort: 22,
      connectionUsername: 'ops',
      kind: 'local',
      bindHost: '127.0.0.1',
      bindPort: 1,
      targetHost: 'x',
      targetPort: 2,
      startedAt: 0,
    };
    expect(activeForwardTitle(info)).toBe('ops@srv');
    expect(activeForwardTitle({ ...info, name: 'db tunnel' })).toBe('db tunnel');
    // The back end lists a forward started without a name with null.
    expect(activeForwardTitle({ ...info, name: null as unknown as string })).toBe('ops@srv');
    expect(activeForwardTitle({ ...info, name: '  ' })).toBe('ops@srv');
  });
});

describe('hosts offered', () => {
  const personal = (name: string, protocol?: string): HostRecord =>
    normalizePersonalHost(
      {
        id: name,
        name,
        protocol: protocol as HostRecord['protocol'],
        host: `${name}.lan`,
        port: 22,
        username: 'me',
        authMethod: 'password',
      },
      NOW,
    );
  const team = normalizeTeamHost(
    { id: 'team:t1:z', name: 'zulu', host: 'z.lan', port: 2200, username: 'ops', authMethod: 'password', teamId: 't1', teamName: '' },
    NOW,
  );

  it('lists SSH hosts only (absent protocol counts), sorted by name', () => {
    const hosts = [personal('beta'), personal('Alpha', 'rdp'), personal('alpha'), personal('gamma', 'telnet'), team];
    expect(offeredHosts(hosts).map((h) => h.name)).toEqual(['alpha', 'beta', 'zulu']);
  });

  it.each([
    [personal('web'), 'ssh · me@web.lan:22'],
    [team, 'Team · ssh · ops@z.lan:2200'],
    [{ ...team, teamName: 'Infra' }, 'Infra · ssh · ops@z.lan:2200'],
  ])('line of %#', (host, line) => {
    expect(hostLine(host, 'Team')).toBe(line);
  });
});
