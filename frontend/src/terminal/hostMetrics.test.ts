// @vitest-environment node
import { execFileSync } from 'node:child_process';
import { describe, expect, it } from 'vitest';
import {
  cleanProbeOutput,
  extractAnswer,
  formatBytes,
  formatSizeMb,
  METRICS_BEGIN,
  METRICS_COMMAND,
  METRICS_END,
  METRICS_SCRIPT,
  parseMetrics,
} from './hostMetrics';

describe('the probe command', () => {
  it('is a blank, sh -lc and the quoted script, ending in a line feed', () => {
    expect(METRICS_COMMAND.startsWith(" sh -lc '")).toBe(true);
    expect(METRICS_COMMAND.endsWith("'\n")).toBe(true);
  });

  it('run by sh -lc on this machine, its answer parses to CPU, memory and processes', () => {
    // The command as typed, minus the leading blank and the line feed, given to a shell.
    const output = execFileSync('sh', ['-c', METRICS_COMMAND.trim()], { encoding: 'utf8' });
    const answer = extractAnswer(cleanProbeOutput(output));
    expect(answer.kind).toBe('done');
    const snapshot = parseMetrics((answer as { body: string }).body, 5)!;
    expect(snapshot.cpuUsagePercent).not.toBeNull();
    expect(snapshot.memoryTotalMb).toBeGreaterThan(0);
    expect(snapshot.memoryUsedMb).not.toBeNull();
    expect(snapshot.memoryUsedPercent).not.toBeNull();
    expect(snapshot.loadAverage).toMatch(/^\S+ \S+ \S+$/);
    expect(snapshot.platform).toBe('Linux');
    expect(snapshot.processes.length).toBeGreaterThan(0);
    expect(snapshot.networks.map((n) => n.name)).toContain('lo');
    expect(snapshot.collectedAt).toBe(5);
  });

  it('keeps its own quotes intact through the single-quoting', () => {
    const echoed = execFileSync('sh', ['-c', `printf '%s' ${METRICS_COMMAND.trim().slice('sh -lc '.length)}`], { encoding: 'utf8' });
    expect(echoed).toBe(METRICS_SCRIPT);
  });
});

describe('cleaning and extraction', () => {
  it('removes terminal sequences and control characters, keeping tabs and line feeds', () => {
    const raw = '\x1b]0;user@host: ~\x07\x1b[?2004h\x1bPq#0\x1b\\a\tb\r\n\x1bMc\x00\x7f\x1b[1;32md\x1b[0m';
    expect(cleanProbeOutput(raw)).toBe('a\tb\ncd');
  });

  it('the echo of the command holds both markers but completes nothing; the real output does', () => {
    const echo = cleanProbeOutput(METRICS_COMMAND);
    expect(extractAnswer(echo).kind).toBe('wait');
    const real = `${echo}${METRICS_BEGIN}\nVORLA_PERF_CPU=1.5\n${METRICS_END}0\n`;
    expect(extractAnswer(real)).toEqual({ kind: 'done', body: '\nVORLA_PERF_CPU=1.5\n' });
  });

  it.each([
    ['an end marker without a status', `${METRICS_BEGIN}\nx\n${METRICS_END}'\n`, 'wait'],
    ['a negative status', `${METRICS_BEGIN}\nx\n${METRICS_END}-1\n`, 'done'],
    ['an end before the last begin', `${METRICS_BEGIN}\n${METRICS_END}0\n${METRICS_BEGIN}\n`, 'wait'],
    ['a begin marker not yet ended by its line feed', `${METRICS_BEGIN}`, 'wait'],
    ['markers quoted inside a line', `x ${METRICS_BEGIN}\n${METRICS_END}0 ${METRICS_BEGIN}\nx ${METRICS_END}0\n`, 'wait'],
  ])('%s', (_name, buffer, kind) => {
    expect(extractAnswer(buffer).kind).toBe(kind);
  });

  it('a listed process whose command line quotes the script does not cut the answer', () => {
    const own = `VORLA_PERF_PROC=7|1|9.0|sh -lc printf '%s\\n' '${METRICS_BEGIN}' ... printf '${METRICS_END}%s\\n' "$s"`;
    const body = `\nVORLA_PERF_PROC=1|2|3.0|init\n${own}\nVORLA_PERF_CPU=1.5\n`;
    expect(extractAnswer(`${METRICS_BEGIN}${body}${METRICS_END}0\n`)).toEqual({ kind: 'done', body });
    expect(parseMetrics(body)!.processes.map((p) => p.pid)).toEqual([1, 7]);
  });

  it('keeps only the last 12000 characters while no begin marker has come', () => {
    const result = extractAnswer('x'.repeat(20000) + 'tail');
    expect(result).toEqual({ kind: 'wait', buffer: 'x'.repeat(11996) + 'tail' });
  });
});

describe('parseMetrics', () => {
  const body = [
    'VORLA_PERF_CPU=$(awk x)', // the echoed assignment
    'VORLA_PERF_PLATFORM=Linux',
    'VORLA_PERF_HOSTNAME=box',
    'VORLA_PERF_CPU= 12.5 ',
    'VORLA_PERF_MEM_USED=1024',
    'VORLA_PERF_MEM_TOTAL=4096',
    'VORLA_PERF_MEM_PERCENT=25.0',
    'VORLA_PERF_SWAP_USED=0',
    'VORLA_PERF_SWAP_TOTAL=unknown',
    'VORLA_PERF_SWAP_PERCENT=abc',
    'VORLA_PERF_LOAD=0.10 0.20 0.30',
    'VORLA_PERF_PROC=42|2048|3.5|sh -c a;b | grep x',
    'VORLA_PERF_PROC=42|1|1|duplicate',
    'VORLA_PERF_PROC=x|y|z|bad numbers',
    'VORLA_PERF_NET=eth0|100|200',
    'VORLA_PERF_DISK=/|1000|400|600|40%',
    '  VORLA_PERF_CPU=99',
  ].join('\n');

  it('reads figures, texts, processes, networks and disks', () => {
    expect(parseMetrics(body, 7)).toEqual({
      cpuUsagePercent: 12.5,
      memoryUsedPercent: 25,
      memoryUsedMb: 1024,
      memoryTotalMb: 4096,
      swapUsedPercent: null,
      swapUsedMb: 0,
      swapTotalMb: null,
      loadAverage: '0.10 0.20 0.30',
      hostname: 'box',
      platform: 'Linux',
      processes: [
        { pid: 42, memoryUsedMb: 2, cpuUsagePercent: 3.5, command: 'sh -c a;b | grep x' },
        { pid: 0, memoryUsedMb: 0, cpuUsagePercent: 0, command: 'bad numbers' },
      ],
      networks: [{ name: 'eth0', bytesRecv: 100, bytesSent: 200 }],
      disks: [{ path: '/', totalMb: 1000, usedMb: 400, availableMb: 600, usePercent: 40 }],
      collectedAt: 7,
    });
  });

  it('an answer without value lines is no result', () => {
    expect(parseMetrics('\nsh: 1: ps: not found\n')).toBeNull();
  });

  it.each([
    ['VORLA_PERF_HOSTNAME=unknown', 'hostname', null],
    ['VORLA_PERF_HOSTNAME=', 'hostname', null],
    ['VORLA_PERF_LOAD=1 > 2', 'loadAverage', null],
    ['VORLA_PERF_CPU=7.25abc', 'cpuUsagePercent', 7.25],
    ['VORLA_PERF_CPU=\nVORLA_PERF_CPU=3', 'cpuUsagePercent', 3],
  ])('%j gives %s = %j', (text, key, value) => {
    expect(parseMetrics(text)![key as 'hostname']).toBe(value);
  });
});

describe('formats', () => {
  it.each([
    [0, '0B'],
    [512, '512B'],
    [1536, '1.5K'],
    [1024 * 1024, '1M'],
    [5 * 1024 ** 3 + 1, '5G'],
    [3 * 1024 ** 4, '3T'],
    [2 * 1024 ** 5, '2048T'],
  ])('formatBytes(%d) = %s', (bytes, text) => {
    expect(formatBytes(bytes)).toBe(text);
  });

  it.each([
    [null, '0M'],
    [0, '0M'],
    [511.6, '512M'],
    [1024, '1.0G'],
    [2048, '2.0G'],
  ])('formatSizeMb(%j) = %s', (mb, text) => {
    expect(formatSizeMb(mb)).toBe(text);
  });
});
