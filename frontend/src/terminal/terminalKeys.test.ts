import { describe, expect, it } from 'vitest';
import { clipboardActionFor, findWebAddresses, isMacPlatform, linkActivates } from './terminalKeys';

const key = (key: string, mods: Partial<{ ctrlKey: boolean; shiftKey: boolean; metaKey: boolean }> = {}) => ({
  key,
  code: `Key${key.toUpperCase()}`,
  ctrlKey: false,
  shiftKey: false,
  metaKey: false,
  ...mods,
});

describe('terminal keys', () => {
  it.each([
    ['Ctrl+Shift+C', key('C', { ctrlKey: true, shiftKey: true }), false, 'copy'],
    ['Ctrl+Shift+V', key('V', { ctrlKey: true, shiftKey: true }), false, 'paste'],
    ['Ctrl+C goes to the session', key('c', { ctrlKey: true }), false, null],
    ['Ctrl+V goes to the session', key('v', { ctrlKey: true }), false, null],
    ['Cmd+C on macOS', key('c', { metaKey: true }), true, 'copy'],
    ['Cmd+V on macOS', key('v', { metaKey: true }), true, 'paste'],
    ['Cmd+C elsewhere', key('c', { metaKey: true }), false, null],
    ['Cmd+Shift+C on macOS', key('c', { metaKey: true, shiftKey: true }), true, null],
    ['Ctrl+Shift+X', key('x', { ctrlKey: true, shiftKey: true }), false, null],
  ])('%s', (_name, event, mac, action) => {
    expect(clipboardActionFor(event, mac as boolean)).toBe(action);
  });

  it('links open only with Ctrl, or Cmd on macOS', () => {
    expect(linkActivates({ ctrlKey: true, metaKey: false }, false)).toBe(true);
    expect(linkActivates({ ctrlKey: false, metaKey: false }, false)).toBe(false);
    expect(linkActivates({ ctrlKey: true, metaKey: false }, true)).toBe(false);
    expect(linkActivates({ ctrlKey: false, metaKey: true }, true)).toBe(true);
    expect(['MacIntel', 'iPhone', 'iPad', 'iPod touch'].map(isMacPlatform)).toEqual([true, true, true, true]);
    expect(isMacPlatform('Linux x86_64')).toBe(false);
  });

  it.each([
    ['See https://example.com/docs.', ['https://example.com/docs']],
    ['(http://a.b/c) and HTTPS://X.Y/z?q=1,', ['http://a.b/c', 'HTTPS://X.Y/z?q=1']],
    ['Http://mixed.case', []],
    ["'https://q.example/a'", ['https://q.example/a']],
    ['ftp://no.example', []],
  ])('web addresses in %j', (text, found) => {
    expect(findWebAddresses(text)).toEqual(found);
  });
});
