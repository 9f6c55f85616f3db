import { describe, expect, it } from 'vitest';
import { contextEntries, menuItems, menuHints } from './contextMenu';
import type { FileEntry } from './types';

const entry = (name: string, kind: 'file' | 'dir' | 'package' = 'file', size = 10): FileEntry => ({
  name,
  path: `/srv/${name}`,
  isDirectory: kind !== 'file',
  isPackage: kind === 'package',
  size,
  modified: null,
  permissions: null,
});

const dir = entry('logs', 'dir');
const txt = entry('a.txt');
const zip = entry('site.zip');
const big = entry('dump.sql', 'file', 3 * 1024 * 1024);
const app = entry('Tool.app', 'package');

describe('menuItems', () => {
  const sftp = { clipboard: false, sftp: true };
  it.each<[string, FileEntry[], { clipboard: boolean; sftp: boolean }, string[]]>([
    ['empty space', [], sftp, ['newDirectory', 'newFile', 'upload', 'separator', 'refresh', 'changeHost']],
    [
      'empty space in local mode with a clipboard',
      [],
      { clipboard: true, sftp: false },
      ['newDirectory', 'newFile', 'upload', 'paste', 'separator', 'refresh'],
    ],
    ['a folder', [dir], sftp, ['open', 'copyPath', 'separator', 'cut', 'compress', 'rename', 'details', 'separator', 'delete']],
    [
      'a folder with a clipboard',
      [dir],
      { clipboard: true, sftp: true },
      ['open', 'copyPath', 'separator', 'paste', 'cut', 'compress', 'rename', 'details', 'separator', 'delete'],
    ],
    [
      'a text file',
      [txt],
      sftp,
      ['copyPath', 'edit', 'download', 'separator', 'cut', 'compress', 'rename', 'details', 'separator', 'delete'],
    ],
    [
      'an archive',
      [zip],
      { clipboard: true, sftp: true },
      ['copyPath', 'download', 'separator', 'cut', 'compress', 'extract', 'rename', 'details', 'separator', 'delete'],
    ],
    [
      'a file over the edit limit',
      [big],
      sftp,
      ['copyPath', 'download', 'separator', 'cut', 'compress', 'rename', 'details', 'separator', 'delete'],
    ],
    ['a package', [app], sftp, ['copyPath', 'separator', 'cut', 'compress', 'rename', 'details', 'separator', 'delete']],
    [
      'three entries',
      [dir, txt, zip],
      sftp,
      [
        'copyPath',
        'newDirectory',
        'newFile',
        'upload',
        'separator',
        'refresh',
        'changeHost',
        'separator',
        'cut',
        'compress',
        'separator',
        'delete',
      ],
    ],
    [
      'two entries with a cut clipboard: one paste',
      [dir, txt],
      { clipboard: true, sftp: true },
      [
        'copyPath',
        'newDirectory',
        'newFile',
        'upload',
        'paste',
        'separator',
        'refresh',
        'changeHost',
        'separator',
        'cut',
        'compress',
        'separator',
        'delete',
      ],
    ],
  ])('%s', (_name, entries, options, items) => {
    expect(menuItems(entries, options)).toEqual(items);
  });
});

describe('menuHints', () => {
  it.each([
    [true, { copyPath: '⌘⇧C', paste: '⌘V', refresh: '⌘R', cut: '⌘X', delete: '⌫' }],
    [false, { copyPath: 'Ctrl+Shift+C', paste: 'Ctrl+V', refresh: 'Ctrl+R', cut: 'Ctrl+X', delete: 'Delete' }],
  ])('on a Mac %s', (mac, hints) => {
    expect(menuHints(mac)).toEqual(hints);
  });
});

describe('contextEntries', () => {
  const entries = [dir, txt, zip];
  const all = new Set(entries.map((e) => e.path));
  it('keeps a selection that holds the target, else takes the target alone', () => {
    expect(contextEntries({ x: 0, y: 0, targetPath: txt.path }, entries, all)).toEqual(entries);
    expect(contextEntries({ x: 0, y: 0, targetPath: txt.path }, entries, new Set([dir.path]))).toEqual([txt]);
    expect(contextEntries({ x: 0, y: 0 }, entries, new Set([zip.path]))).toEqual([zip]);
    expect(contextEntries({ x: 0, y: 0, targetPath: '/gone' }, entries, new Set([zip.path]))).toEqual([zip]);
  });
});
