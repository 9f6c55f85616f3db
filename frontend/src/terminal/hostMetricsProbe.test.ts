import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge, type FakeBridge } from '../test/fakeBridge';
import { resetStores } from '../test/stores';
import { METRICS_BEGIN, METRICS_COMMAND, METRICS_END } from './hostMetrics';
import { HostMetricsProbe, type ProbeState } from './hostMetricsProbe';
import { testHost } from '../test/hosts';

// The back end types its stored password at its own prompt.
const host = testHost({ passwordRef: 'conn:h1:password' });

let bridge: FakeBridge;
let states: ProbeState[];
let probe: HostMetricsProbe;

const requests = () => bridge.calls.filter((call) => call.cmd === 'write_to_terminal').length;
const last = () => states.at(-1)!;
const out = (data: string, sessionId = 'term-p') => bridge.emit('terminal-output', { sessionId, data });
/** Output the back end flagged as beginning with the client's own login marker line. */
const login = (data = 'VORLA_CONNECTED\r\n', sessionId = 'term-p') =>
  bridge.emit('terminal-output', { sessionId, data, loginMarker: true });
const answer = (body: string) => out(`${METRICS_BEGIN}\n${body}\n${METRICS_END}0\n`);
const tick = (ms: number) => vi.advanceTimersByTimeAsync(ms);

beforeEach(async () => {
  vi.useFakeTimers();
  resetStores();
  bridge = installFakeBridge();
  bridge.on('start_ssh_terminal', () => 'term-p');
  states = [];
  probe = new HostMetricsProbe(host, (state) => states.push(state));
  await probe.start();
});

afterEach(() => {
  probe.teardown();
  vi.useRealTimers();
});

describe('HostMetricsProbe', () => {
  it('starts a hidden 80 x 24 session and waits for the login before the first request', async () => {
    expect(bridge.calls[0]).toMatchObject({ cmd: 'start_ssh_terminal', args: { cols: 80, rows: 24 } });
    expect(last().status).toBe('connecting');
    // The marker text from the server (a banner), however drawn, is not the login.
    out('\x1b[1mVORLA_CONNECTED\x1b[0m\r\nVORLA_CONNECTED\r\n');
    out("u@127.0.0.1's password: ");
    await tick(10_000);
    expect(requests()).toBe(0);
    expect(last()).toMatchObject({ status: 'connecting', error: null });
    login();
    expect(last().status).toBe('ready');
    await tick(119);
    expect(requests()).toBe(0);
    await tick(1);
    expect(bridge.calls.at(-1)).toEqual({ cmd: 'write_to_terminal', args: { sessionId: 'term-p', data: METRICS_COMMAND } });
  });

  it.each([
    [
      'the stored password is refused',
      ["u@127.0.0.1's password: ", "Permission denied, please try again.\r\nu@127.0.0.1's password: "],
      'the login asks for a password (the stored one was refused, or none is stored)',
    ],
    [
      'the host is unreachable',
      ['ssh: connect to host 127.0.0.1 port 22: Connection refused\r\n'],
      'ssh: connect to host 127.0.0.1 port 22: Connection refused',
    ],
    [
      'the host key is new',
      ['Are you sure you want to continue connecting (yes/no/[fingerprint])? '],
      'the host key is not trusted yet; connect once in a terminal tab to accept it',
    ],
  ])('a login that cannot complete (%s) says why and ends the probe session', async (_name, chunks, why) => {
    for (const chunk of chunks) out(chunk);
    expect(last()).toMatchObject({ status: 'error', error: `the host's figures cannot be read: ${why}` });
    expect(bridge.calls.filter((call) => call.cmd === 'stop_local_terminal').map((call) => call.args)).toEqual([{ sessionId: 'term-p' }]);
    await tick(10_000);
    expect(requests()).toBe(0);
  });

  it('completes a request only with real output, then polls every 5 s', async () => {
    login();
    await tick(120);
    out(METRICS_COMMAND.replace('\n', '\r\n'));
    expect(last().snapshot.collectedAt).toBeNull();
    out(`${METRICS_BEGIN}\r\nVORLA_PERF_CPU=4.5\r\nVORLA_PERF_MEM_PERCENT=`);
    out(`10\r\n${METRICS_END}0\r\n$ `);
    expect(last()).toMatchObject({ status: 'ready', error: null, snapshot: { cpuUsagePercent: 4.5, memoryUsedPercent: 10 } });
    await tick(4999);
    expect(requests()).toBe(1);
    await tick(1);
    expect(requests()).toBe(2);
    out('noise without markers\r\n');
    answer('no value lines here');
    expect(last().error).toBe('metrics parse failed');
    expect(last().snapshot.cpuUsagePercent).toBe(4.5);
  });

  it('a request that gets no answer times out after 8 s and the next one follows 5 s later', async () => {
    login();
    await tick(120);
    await tick(8000);
    expect(last().error).toBe('metrics request timed out');
    expect(requests()).toBe(1);
    await tick(5000);
    expect(requests()).toBe(2);
    answer('VORLA_PERF_CPU=1');
    expect(last().error).toBeNull();
  });

  it('an exit or a failed write ends the polling', async () => {
    login();
    bridge.on('write_to_terminal', () => {
      throw 'terminal session not found';
    });
    await tick(120);
    expect(last()).toMatchObject({ status: 'error', error: 'terminal session not found' });
    await tick(20_000);
    expect(requests()).toBe(1);

    const second = new HostMetricsProbe(host, (state) => states.push(state));
    await second.start();
    bridge.emit('terminal-exit', { sessionId: 'term-p' });
    expect(last()).toMatchObject({ status: 'error', error: 'metrics session exited' });
    second.teardown();
  });

  it('ignores other sessions and stops its own on teardown', async () => {
    login('VORLA_CONNECTED\r\n', 'term-other');
    await tick(1000);
    expect(last().status).toBe('connecting');
    probe.teardown();
    expect(bridge.calls.at(-1)).toEqual({ cmd: 'stop_local_terminal', args: { sessionId: 'term-p' } });
  });
});
