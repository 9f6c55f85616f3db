import { describe, expect, it } from 'vitest';
import { collectDropItems, hasFiles } from './dropItems';

type Entry = Record<string, unknown>;
const file = (name: string): Entry => ({
  isFile: true,
  isDirectory: false,
  name,
  file: (ok: (f: File) => void) => ok(new File(['x'], name)),
});
// A folder whose reader hands out its children in batches of two, then an empty batch.
const dir = (name: string, children: Entry[]): Entry => ({
  isFile: false,
  isDirectory: true,
  name,
  createReader: () => {
    let at = 0;
    return {
      readEntries: (ok: (batch: Entry[]) => void) => {
        ok(children.slice(at, at + 2));
        at += 2;
      },
    };
  },
});
const dropped = (entries: Entry[], files: File[] = []) =>
  ({ files, items: entries.map((entry) => ({ kind: 'file', webkitGetAsEntry: () => entry })) }) as unknown as DataTransfer;

describe('collectDropItems', () => {
  it('walks folders batch after batch, folders before their children, empty folders kept', async () => {
    const items = await collectDropItems(dropped([dir('top', [file('a'), file('b'), file('c'), dir('empty', [])]), file('loose.txt')]));
    expect(items.map((item) => `${item.type}:${item.relativePath}`)).toEqual([
      'directory:top',
      'file:top/a',
      'file:top/b',
      'file:top/c',
      'directory:top/empty',
      'file:loose.txt',
    ]);
  });

  it('falls back to the file list when there are no entries', async () => {
    const data = { files: [new File(['1'], 'one.txt')], items: [] } as unknown as DataTransfer;
    expect((await collectDropItems(data)).map((item) => item.relativePath)).toEqual(['one.txt']);
    expect(hasFiles(data)).toBe(true);
    expect(hasFiles({ files: [], items: [{ kind: 'string' }] } as unknown as DataTransfer)).toBe(false);
    expect(hasFiles(null)).toBe(false);
  });
});
