import { describe, expect, it } from 'vitest';
import { breadcrumbs, joinPath, parentPath, permissionsText, renameTarget, sizeText, type PaneMode } from './paths';

describe('joinPath', () => {
  it.each<[string, string, PaneMode, string]>([
    ['/', 'x', 'sftp', '/x'],
    ['/home/u/', 'x', 'sftp', '/home/u/x'],
    ['/home/u', '//x', 'sftp', '/home/u/x'],
    ['/home/u', 'a/b', 'sftp', '/home/u/a/b'],
    ['/', 'x', 'local', '/x'],
    ['/home/u', 'a/b', 'local', '/home/u/a/b'],
    ['C:\\', 'a/b', 'local', 'C:\\a\\b'],
    ['C:', '/a', 'local', 'C:\\a'],
    ['D:\\data\\', 'x/y', 'local', 'D:\\data\\x\\y'],
    ['D:\\data', '\\x', 'local', 'D:\\data\\x'],
  ])('%s + %s (%s) = %s', (base, name, mode, expected) => {
    expect(joinPath(base, name, mode)).toBe(expected);
  });
});

describe('parentPath', () => {
  it.each<[string, string | null]>([
    ['', null],
    ['/', null],
    ['/home', '/'],
    ['/home/u', '/home'],
    ['/home/u/', '/home'],
    ['C:\\', '/'],
    ['C:', '/'],
    ['C:\\data', 'C:\\'],
    ['C:\\data\\x\\y', 'C:\\data\\x'],
  ])('%s → %s', (path, expected) => {
    expect(parentPath(path)).toBe(expected);
  });
});

describe('renameTarget', () => {
  it.each<[string, string, PaneMode, string]>([
    ['/srv/app/a.txt', 'b.txt', 'sftp', '/srv/app/b.txt'],
    ['/a.txt', 'b.txt', 'sftp', '/b.txt'],
    ['D:\\data\\x', 'y', 'local', 'D:\\data\\y'],
    ['C:\\x', 'y', 'local', 'C:\\y'],
    // Local paths here are "/"-rooted: the root must survive the rename.
    ['/home/u/a.txt', 'b.txt', 'local', '/home/u/b.txt'],
    ['/a.txt', 'b.txt', 'local', '/b.txt'],
  ])('%s → %s (%s) = %s', (path, name, mode, expected) => {
    expect(renameTarget(path, name, mode)).toBe(expected);
  });
});

describe('sizeText', () => {
  it.each<[number, string]>([
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1536, '1.5 KB'],
    [2 * 1024 * 1024, '2.0 MB'],
    [1024 * 1024 * 1024 - 1, '1024.0 MB'],
    [5 * 1024 * 1024 * 1024, '5.0 GB'],
  ])('%d bytes → %s', (bytes, expected) => {
    expect(sizeText(bytes)).toBe(expected);
  });
});

describe('permissionsText and breadcrumbs', () => {
  it.each<[number | null, string]>([
    [0o100644, '644 (rw-r--r--)'],
    [0o40755, '755 (rwxr-xr-x)'],
    [0o600, '600 (rw-------)'],
    [0, '000 (---------)'],
    [null, '-'],
  ])('%s → %s', (word, expected) => {
    expect(permissionsText(word)).toBe(expected);
  });

  it('makes one button per part listing the path up to it', () => {
    expect(breadcrumbs('/home/u/src')).toEqual([
      { label: 'home', path: '/home' },
      { label: 'u', path: '/home/u' },
      { label: 'src', path: '/home/u/src' },
    ]);
    expect(breadcrumbs('/')).toEqual([]);
  });
});
