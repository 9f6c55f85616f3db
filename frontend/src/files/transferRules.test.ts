import { describe, expect, it } from 'vitest';
import { bannerNumbers, folderOrder, insideRect, progressApplies, uploadTarget } from './transferRules';
import type { TransferProgress } from './types';

describe('uploads', () => {
  it.each([
    ['/home/u', 'a.txt', { directoryPath: '/home/u/', fileName: 'a.txt' }],
    ['/', 'a.txt', { directoryPath: '/', fileName: 'a.txt' }],
    ['/home/u', 'dir/sub/a.txt', { directoryPath: '/home/u/dir/sub', fileName: 'a.txt' }],
    ['/home/u', '/dir//a.txt', { directoryPath: '/home/u/dir', fileName: 'a.txt' }],
    ['/', 'dir/a.txt', { directoryPath: '/dir', fileName: 'a.txt' }],
  ])('%s + %s', (current, relative, target) => {
    expect(uploadTarget(current, relative, 'sftp')).toEqual(target);
  });

  it('creates folders shortest path first and leaves files out', () => {
    const order = folderOrder([
      { type: 'directory', relativePath: 'top/inner/deep' },
      { type: 'file', relativePath: 'top/a.txt' },
      { type: 'directory', relativePath: 'top' },
      { type: 'directory', relativePath: 'top/empty' },
    ]);
    expect(order.map((item) => item.relativePath)).toEqual(['top', 'top/empty', 'top/inner/deep']);
  });
});

const progress = (fields: Partial<TransferProgress>): TransferProgress => ({
  transferId: 't1',
  sessionId: 's1',
  fileName: 'big.bin',
  kind: 'download',
  bytesTransferred: 0,
  totalBytes: 0,
  speedBytesPerSecond: 0,
  done: false,
  ...fields,
});

describe('progress', () => {
  it.each<[Partial<TransferProgress>, string | null, string | null, boolean]>([
    [{}, 's1', 't1', true],
    [{}, 's1', null, true],
    [{ transferId: 't2' }, 's1', 't1', false],
    [{ transferId: 't2' }, 's1', null, true],
    [{ sessionId: 's2' }, 's1', null, false],
    [{ sessionId: 's2' }, 's1', 't1', false],
  ])('payload %j for session %s, active %s → %s', (fields, session, active, taken) => {
    expect(progressApplies(progress(fields), session, active)).toBe(taken);
  });

  it.each<[Partial<TransferProgress>, { percent: number; sizes: string; speed: string }]>([
    [
      { bytesTransferred: 0, totalBytes: 0 },
      { percent: 0, sizes: '0 B', speed: '0 B/s' },
    ],
    [
      { bytesTransferred: 1536, totalBytes: 0, speedBytesPerSecond: 512.5 },
      { percent: 0, sizes: '1.5 KB', speed: '512.5 B/s' },
    ],
    [
      { bytesTransferred: 512, totalBytes: 1024 },
      { percent: 50, sizes: '512 B / 1.0 KB', speed: '0 B/s' },
    ],
    [
      { bytesTransferred: 2048, totalBytes: 1024, speedBytesPerSecond: 3 * 1024 * 1024 },
      { percent: 100, sizes: '2.0 KB / 1.0 KB', speed: '3.0 MB/s' },
    ],
    [
      { bytesTransferred: 1, totalBytes: 3 },
      { percent: 33, sizes: '1 B / 3 B', speed: '0 B/s' },
    ],
  ])('banner of %j', (fields, numbers) => {
    expect(bannerNumbers(progress(fields))).toEqual(numbers);
  });
});

describe('native drop rectangle', () => {
  const rect = { left: 100, top: 50, right: 400, bottom: 300 };
  it.each([
    [{ x: 200, y: 100 }, 1, true],
    [{ x: 190, y: 100 }, 2, false],
    [{ x: 400, y: 200 }, 2, true],
    [{ x: 800, y: 600 }, 2, true],
    [{ x: 801, y: 600 }, 2, false],
    [{ x: 99, y: 60 }, 1, false],
    [{ x: 150, y: 75 }, 1.5, true],
  ])('%j at ratio %d inside: %s', (position, ratio, inside) => {
    expect(insideRect(position, ratio, rect)).toBe(inside);
  });
});
