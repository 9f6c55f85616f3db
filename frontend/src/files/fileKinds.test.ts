import { describe, expect, it } from 'vitest';
import { fileIconSpec, folderColor, iconKind, openFolderColor, withAlpha } from './fileKinds';

const file = (name: string, theme?: { foreground?: string; blue?: string; cyan?: string }) =>
  fileIconSpec({ name, isDirectory: false, isPackage: false, theme });

describe('iconKind', () => {
  it.each([
    ['Dockerfile', 'dockerfile'],
    ['docker-compose.yaml', 'docker-compose'],
    ['compose.yml', 'docker-compose'],
    ['README.md', 'readme'],
    ['readme', 'readme'],
    ['LICENSE', 'license'],
    ['.env.local', 'env'],
    ['.env', 'env'],
    ['.gitignore', 'gitmeta'],
    ['package-lock.json', 'node-meta'],
    ['tsconfig.json', 'tsconfig'],
    ['archive.tar.gz', 'gz'],
    ['name.', ''],
    ['noext', ''],
    ['Main.RS', 'rs'],
  ])('%s → %s', (name, kind) => {
    expect(iconKind(name)).toBe(kind);
  });
});

describe('fileIconSpec', () => {
  it.each([
    ['Dockerfile', { type: 'logo', logo: 'docker', color: '#7dcfff' }],
    ['docker-compose.yaml', { type: 'logo', logo: 'docker', color: '#7dcfff' }],
    ['README.md', { type: 'logo', logo: 'markdown', color: '#cbd5e1CC' }],
    ['LICENSE', { type: 'glyph', glyph: 'file-text', color: '#cbd5e1B8' }],
    ['.env.local', { type: 'glyph', glyph: 'file-cog', color: '#d7ba7d' }],
    ['archive.tar.gz', { type: 'glyph', glyph: 'file-archive', color: '#f5a97f' }],
    ['name.', { type: 'glyph', glyph: 'file-text', color: '#cbd5e1A8' }],
    ['App.tsx', { type: 'logo', logo: 'react', color: '#63b3ed' }],
    ['clip.mp4', { type: 'glyph', glyph: 'file-archive', color: '#b7bdf8' }],
    ['app.jsonc', { type: 'glyph', glyph: 'file-braces', color: '#d7ba7d' }],
    ['id_ed25519.pub', { type: 'glyph', glyph: 'file-lock', color: '#e5c07b' }],
  ])('%s', (name, spec) => {
    expect(file(name)).toEqual(spec);
  });

  it('takes the foreground of the theme, widening three-digit colours', () => {
    expect(file('README.md', { foreground: '#abc' }).color).toBe('#aabbccCC');
    expect(file('notes.txt', { foreground: '#a9b1d6' }).color).toBe('#a9b1d6B8');
  });

  it('draws folders, open folders and packages', () => {
    const theme = { blue: '#111111', cyan: '#222222', foreground: '#333333' };
    expect(fileIconSpec({ name: 'src', isDirectory: true, isPackage: false, theme })).toEqual({
      type: 'glyph',
      glyph: 'folder',
      color: '#111111',
      opacity: 0.95,
    });
    expect(fileIconSpec({ name: 'src', isDirectory: true, isPackage: false, expanded: true, selected: true, theme })).toEqual({
      type: 'glyph',
      glyph: 'folder-open',
      color: '#222222',
      opacity: 1,
    });
    expect(fileIconSpec({ name: 'X.app', isDirectory: true, isPackage: true, theme })).toEqual({
      type: 'glyph',
      glyph: 'package',
      color: '#c4b5fd',
    });
  });
});

describe('colour helpers', () => {
  it.each([
    ['#abc', 'CC', '#aabbccCC'],
    ['#a9b1d6', 'B8', '#a9b1d6B8'],
    ['rgb(1, 2, 3)', 'CC', 'rgb(1, 2, 3)'],
  ])('withAlpha(%s, %s) = %s', (color, alpha, expected) => {
    expect(withAlpha(color, alpha)).toBe(expected);
  });

  it.each([
    [undefined, '#60a5fa', '#22d3ee'],
    [{ foreground: '#333333' }, '#333333', '#333333'],
    [{ cyan: '#222222', foreground: '#333333' }, '#222222', '#222222'],
    [{ blue: '#111111', foreground: '#333333' }, '#111111', '#111111'],
  ])('folder colours of %j', (theme, closed, open) => {
    expect(folderColor(theme)).toBe(closed);
    expect(openFolderColor(theme)).toBe(open);
  });
});
