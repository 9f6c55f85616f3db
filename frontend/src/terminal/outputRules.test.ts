import { describe, expect, it } from 'vitest';
import type { HostRecord } from '../hosts/connectionStore';
import { initialRouteState, routeOutput, statusAfterExit, storedAnswerCount, type ConnectionStatus, type RouteHost } from './outputRules';

const ssh = (storedAnswers: number): RouteHost => ({ telnet: false, storedAnswers });
const telnet = (storedAnswers: number): RouteHost => ({ telnet: true, storedAnswers });

/** Feeds chunks in order; "!answer" stands for the user answering a prompt in the overlay. */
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
    const result = routeOutput(state, host, chunk);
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
    ['marker inside a chunk', ssh(0), ['Last login: x\r\nVORLA_CONNECTED\r\n$ '], ['connected']],
    ['marker split across chunks is not seen', ssh(0), ['VORLA_CONN', 'ECTED\r\n'], ['connecting', 'connecting']],
    ['marker whole in a later chunk', ssh(0), ['VORLA_CONN', 'x\r\nvorla_connected\r\n'], ['connecting', 'connected']],
    ['no stored answer: first prompt asks', ssh(0), ["u@h's password: "], ['prompt_password']],
    ['one stored answer: second prompt asks', ssh(1), ["password: ", 'Permission denied, please try again.\r\npassword: '], ['connecting', 'prompt_password']],
    ['jump host and host stored: third asks', ssh(2), ['Password:', 'Password:', 'Password:'], ['connecting', 'connecting', 'prompt_password']],
    ['password before connection refused', ssh(0), ['password: connection refused'], ['prompt_password']],
    ['host key question', ssh(0), ['Are you sure you want to continue connecting (yes/no/[fingerprint])? '], ['prompt_host_key']],
    ['failure phrase', ssh(0), ['ssh: connect to host x port 22: Connection refused\r\n'], ['failed']],
    ['unresolvable', ssh(0), ['ssh: Could not resolve hostname nowhere: Name or service not known'], ['failed']],
    ['after the prompt the user answers, then the marker', ssh(0), ['password: ', '!answer', '\r\nVORLA_CONNECTED\r\n'], ['prompt_password', 'connecting', 'connected']],
    ['connected stays connected through failure text', ssh(0), ['VORLA_CONNECTED\r\n', 'Connection closed by 1.2.3.4\r\n'], ['connected', 'connected']],
    ['telnet: first output connects', telnet(1), ['Debian login: '], ['connected']],
    ['telnet: blank output does not', telnet(1), ['\r\n', 'login: '], ['connecting', 'connected']],
    ['telnet: refused fails without connecting', telnet(0), ['Connection REFUSED'], ['failed']],
    ['telnet: password prompt with nothing stored', telnet(0), ['Password: '], ['prompt_password']],
    ['telnet: after answering, the next output connects again', telnet(0), ['Password: ', '!answer', '\r\n$ '], ['prompt_password', 'connecting', 'connected']],
    ['telnet: a wrong answer asks again', telnet(0), ['Password: ', '!answer', 'Login incorrect\r\nPassword: '], ['prompt_password', 'connecting', 'prompt_password']],
  ])('%s', (_name, host, chunks, expected) => {
    expect(play(host, chunks).statuses).toEqual(expected);
  });

  it('writes the chunk around the marker without the marker line, and nothing before it', () => {
    const run = play(ssh(0), ['Welcome\r\n', 'Last login: x\r\nVORLA_CONNECTED\r\nuser@h:~$ ', 'ls\r\n']);
    expect(run.written).toEqual(['Last login: x\r\nuser@h:~$ ', 'ls\r\n']);
    expect(run.markers).toBe(1);
  });

  it('telnet connects once per start and writes its first output', () => {
    const run = play(telnet(1), ['login: ', 'Password: ', '$ ']);
    expect(run.telnetConnects).toBe(1);
    expect(run.written).toEqual(['login: ', 'Password: ', '$ ']);
    expect(run.statuses).toEqual(['connected', 'connected', 'connected']);
  });

  it('collects trimmed non-empty lines for the overlay log, CSI removed', () => {
    const result = routeOutput(initialRouteState(true), ssh(0), '\x1b[1mHello\x1b[0m  \r\n\r\n  world\n');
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
