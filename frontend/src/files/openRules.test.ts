import { describe, expect, it } from 'vitest';
import { extensionOf, fileInfo, isEditable, mediaType, openDecision } from './openRules';

const file = (name: string, size = 100) => ({ name, size, isDirectory: false, isPackage: false });

describe('openDecision', () => {
  it.each([
    ['notes.txt', 2_097_152, 'edit'],
    ['notes.txt', 2_097_153, 'too-large'],
    ['photo.png', 3_000_000, 'preview'],
    ['photo.JPG', 10, 'preview'],
    ['clip.webm', 10, 'preview'],
    ['notes.PDF', 10, 'unsupported'],
    ['lib.so', 10, 'unsupported'],
    ['site.tar.gz', 10, 'unsupported'],
    ['favicon.ico', 10, 'unsupported'],
    ['.bashrc', 10, 'edit'],
    ['Makefile', 10, 'edit'],
  ])('%s of %d bytes → %s', (name, size, kind) => {
    expect(openDecision(file(name, size)).kind).toBe(kind);
  });

  it('refuses folders and packages, and media never counts as editable', () => {
    expect(openDecision({ name: 'src', size: 0, isDirectory: true, isPackage: false }).kind).toBe('unsupported');
    expect(openDecision({ name: 'X.app', size: 0, isDirectory: true, isPackage: true }).kind).toBe('unsupported');
    expect(isEditable(file('photo.png'))).toBe(false);
    expect(isEditable(file('a.json'))).toBe(true);
  });

  it.each([
    ['photo.JPG', 'image'],
    ['drawing.svg', 'image'],
    ['talk.mov', 'video'],
    ['jpg', null],
    ['notes.txt', null],
  ])('media type of %s is %s', (name, type) => {
    expect(mediaType({ name, isDirectory: false })).toBe(type);
  });

  it.each([
    ['.bashrc', 'bashrc'],
    ['a.TAR.GZ', 'gz'],
    ['README', ''],
  ])('extension of %s is %j', (name, ext) => {
    expect(extensionOf(name)).toBe(ext);
  });
});

describe('fileInfo', () => {
  it.each([
    ['/etc/nginx/nginx.conf', 'a\nb\n', 'CONF', 3],
    ['/root/Makefile', 'all:', 'TXT', 1],
    ['/srv/app.min.js', '', 'JS', 1],
  ])('%s', (path, content, kind, lines) => {
    expect(fileInfo(path, content)).toEqual({ kind, lines });
  });
});
