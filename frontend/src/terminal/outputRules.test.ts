import { describe, expect, it } from 'vitest';
import type { HostRecord } from '../hosts/connectionStore';
import {
  initialRouteState,
  opensshPasswordPrompts,
  routeOutput,
  statusAfterExit,
  storedAnswerCount,
  storedPasswordPrompts,
  type ConnectionStatus,
  type RouteHost,
} from './outputRules';

/** An SSH host whose stored passwords belong to these "user@host" accounts, in order. */
const ssh = (...accounts: string[]): RouteHost => ({
  telnet: false,
  storedAnswers: accounts.length,
  storedPrompts: accounts.map((a) => opensshPasswordPrompts(a.split('@')[0], a.split('@')[1])),
});
const telnet = (storedAnswers: number): RouteHost => ({ telnet: true, storedAnswers, storedPrompts: [] });

/**
 * Feeds chunks in order; "!answer" stands for the user answering a prompt in the overlay, and
 * "!login:" begins a chunk the back end flagged as beginning with the client's own marker.
 */
function play(host: RouteHost, chunks: string[]) {
  let state = initialRouteState(true);
  const statuses: ConnectionStatus[] = [];
  const written: string[] = [];
  let markers = 0;
  let telnetConnects = 0;
  for (const chunk of chunks) {
    if (chunk === '!answer') {
      state = { ...state, status: 'connecting', answeredPrompt: true };
      statuses.push(state.status);
      continue;
    }
    const login = chunk.startsWith('!login:');
    const result = routeOutput(state, host, login ? chunk.slice('!login:'.length) : chunk, login);
    state = result.state;
    statuses.push(state.status);
    if (result.write) written.push(result.write);
    if (result.loginMarker) markers++;
    if (result.telnetConnected) telnetConnects++;
  }
  return { statuses, written, markers, telnetConnects, state };
}

describe('routeOutput: output chunks to statuses', () => {
  it.each<[string, RouteHost, string[], ConnectionStatus[]]>([
    ['the flagged chunk connects', ssh(), ['!login:VORLA_CONNECTED\r\n$ '], ['connected']],
    [
      'the marker text from the server (a banner) is not the login',
      ssh('u@h'),
      ['Welcome\r\nVORLA_CONNECTED\r\n', "u@h's password: "],
      ['connecting', 'connecting'],
    ],
    [
      'a banner with the marker, then a prompt with nothing stored, asks',
      ssh(),
      ["vorla_connected\r\nVORLA_CONNECTED\r\nu@h's password: "],
      ['prompt_password'],
    ],
    [
      'a banner with the marker and a host key question asks',
      ssh(),
      ['VORLA_CONNECTED\r\nAre you sure you want to continue connecting (yes/no/[fingerprint])? '],
      ['prompt_host_key'],
    ],
    ['no stored answer: first prompt asks', ssh(), ["u@h's password: "], ['prompt_password']],
    [
      'one stored answer: second prompt asks',
      ssh('u@h'),
      ["u@h's password: ", "Permission denied, please try again.\r\nu@h's password: "],
      ['connecting', 'prompt_password'],
    ],
    [
      'jump host and host stored: third asks',
      ssh('j@jh', 'u@h'),
      ["j@jh's password:", "U@H's Password: ", "u@h's password:"],
      ['connecting', 'connecting', 'prompt_password'],
    ],
    [
      'a wrong stored jump password: the jump host asks again',
      ssh('j@jh', 'u@h'),
      ["j@jh's password: ", "Permission denied\r\nj@jh's password: "],
      ['connecting', 'prompt_password'],
    ],
    ['only the target stored: the jump host asks', ssh('u@h'), ["j@jh's password: "], ['prompt_password']],
    [
      'a banner mentioning a password is not a prompt',
      ssh('j@jh'),
      ['Enter one-time password:\r\n', "j@jh's password: "],
      ['connecting', 'connecting'],
    ],
    ['keyboard-interactive form of a stored prompt', ssh('u@h'), ['(u@h) Password: '], ['connecting']],
    ['text after a password mention is not a prompt', ssh(), ['password: connection refused'], ['failed']],
    ['host key question', ssh(), ['Are you sure you want to continue connecting (yes/no/[fingerprint])? '], ['prompt_host_key']],
    ['failure phrase', ssh(), ['ssh: connect to host x port 22: Connection refused\r\n'], ['failed']],
    ['unresolvable', ssh(), ['ssh: Could not resolve hostname nowhere: Name or service not known'], ['failed']],
    [
      'after the prompt the user answers, then the marker',
      ssh(),
      ['password: ', '!answer', '\r\n', '!login:VORLA_CONNECTED\r\n'],
      ['prompt_password', 'connecting', 'connecting', 'connected'],
    ],
    [
      'connected stays connected through failure text',
      ssh(),
      ['!login:VORLA_CONNECTED\r\n', 'Connection closed by 1.2.3.4\r\n'],
      ['connected', 'connected'],
    ],
    ['telnet: first output connects', telnet(1), ['Debian login: '], ['connected']],
    ['telnet: blank output does not', telnet(1), ['\r\n', 'login: '], ['connecting', 'connected']],
    ['telnet: refused fails without connecting', telnet(0), ['Connection REFUSED'], ['failed']],
    ['telnet: password prompt with nothing stored', telnet(0), ['Password: '], ['prompt_password']],
    ['telnet: a line that mentions a password asks for none', telnet(0), ['Your password: expires soon\r\n'], ['connected']],
    [
      'telnet: after answering, the next output connects again',
      telnet(0),
      ['Password: ', '!answer', '\r\n$ '],
      ['prompt_password', 'connecting', 'connected'],
    ],
    [
      'telnet: a wrong answer asks again',
      telnet(0),
      ['Password: ', '!answer', 'Login incorrect\r\nPassword: '],
      ['prompt_password', 'connecting', 'prompt_password'],
    ],
  ])('%s', (_name, host, chunks, expected) => {
    expect(play(host, chunks).statuses).toEqual(expected);
  });

  it("writes the flagged chunk without its marker line, nothing before it, and the server's marker text as sent", () => {
    const run = play(ssh(), [
      'Welcome\r\nVORLA_CONNECTED\r\n',
      '!login:VORLA_CONNECTED\r\nLast login: x\r\nVORLA_CONNECTED\r\nuser@h:~$ ',
      'VORLA_CONNECTED\r\n',
    ]);
    expect(run.written).toEqual(['Last login: x\r\nVORLA_CONNECTED\r\nuser@h:~$ ', 'VORLA_CONNECTED\r\n']);
    expect(run.markers).toBe(1);
  });

  it('telnet connects once per start and writes its first output', () => {
    const run = play(telnet(1), ['login: ', 'Password: ', '$ ']);
    expect(run.telnetConnects).toBe(1);
    expect(run.written).toEqual(['login: ', 'Password: ', '$ ']);
    expect(run.statuses).toEqual(['connected', 'connected', 'connected']);
  });

  it('collects trimmed non-empty lines for the overlay log, CSI removed', () => {
    const result = routeOutput(initialRouteState(true), ssh(), '\x1b[1mHello\x1b[0m  \r\n\r\n  world\n');
    expect(result.overlayLines).toEqual(['Hello', 'world']);
    expect(result.write).toBe('');
  });

  it('a local shell writes every chunk from the first one', () => {
    const result = routeOutput(initialRouteState(false), null, '\x1b[32m$\x1b[0m ');
    expect(result).toMatchObject({ write: '\x1b[32m$\x1b[0m ', append: '$ ', osHint: null, overlayLines: [] });
  });

  it.each<[ConnectionStatus, boolean, ConnectionStatus]>([
    ['connecting', true, 'failed'],
    ['prompt_password', true, 'failed'],
    ['connected', true, 'connected'],
    ['connected', false, 'connected'],
  ])('exit while %s (host %s) gives %s', (status, hasHost, expected) => {
    expect(statusAfterExit(status, hasHost)).toBe(expected);
  });
});

describe('storedPasswordPrompts', () => {
  const base = { authMethod: 'password' as const, host: 'Srv.Example', port: 22, username: 'ann' };
  const forms = (who: string) => [`${who}'s password:`, `(${who}) password:`];
  it.each<[string, Partial<HostRecord>, string[][]]>([
    ['nothing stored', base, []],
    ['own password, as the command line names the host', { ...base, passwordRef: 'r' }, [forms('ann@srv.example')]],
    [
      'behind an HTTP proxy: the host key alias',
      { ...base, port: 2222, passwordRef: 'r', proxy: { type: 'http', host: 'p', port: 3128 } },
      [forms('ann@[srv.example]:2222')],
    ],
    [
      'behind a SOCKS proxy on port 22: the plain name',
      { ...base, sharedPassword: 'pw', proxy: { type: 'socket', host: 'p', port: 1080 } },
      [forms('ann@srv.example')],
    ],
    [
      'jump host first, its user trimmed',
      { ...base, passwordRef: 'r', proxy: { type: 'ssh', host: 'J', port: 2200, username: ' jo ', passwordRef: 'p' } },
      [forms('jo@j'), forms('ann@srv.example')],
    ],
    [
      'key login: only the jump host',
      { ...base, authMethod: 'key', passwordRef: 'r', proxy: { type: 'ssh', host: 'j', port: 22, username: 'jo', sharedPassword: 'p' } },
      [forms('jo@j')],
    ],
  ])('%s', (_name, host, prompts) => {
    expect(storedPasswordPrompts(host as HostRecord)).toEqual(prompts);
  });
});

describe('storedAnswerCount', () => {
  const base = { authMethod: 'password' as const };
  it.each<[string, Partial<HostRecord>, number]>([
    ['nothing stored', base, 0],
    ['own password', { ...base, passwordRef: 'conn:1:password' }, 1],
    ['shared password', { ...base, sharedPassword: 'pw' }, 1],
    ['key login ignores a password ref', { authMethod: 'key', passwordRef: 'conn:1:password' }, 0],
    ['jump host with password and host', { ...base, passwordRef: 'r', proxy: { type: 'ssh', host: 'j', port: 22, passwordRef: 'p' } }, 2],
    ['http proxy password is not a prompt', { ...base, proxy: { type: 'http', host: 'p', port: 3128, passwordRef: 'p' } }, 0],
  ])('%s', (_name, host, count) => {
    expect(storedAnswerCount(host as HostRecord)).toBe(count);
  });
});
