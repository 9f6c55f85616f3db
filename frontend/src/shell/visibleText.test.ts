import { describe, expect, it } from 'vitest';
import { hasHiddenCharacters, visibleText } from './visibleText';

describe('visibleText', () => {
  it.each([
    ['a right-to-left override', 'photo\u202Etxt.exe', 'photo\\u202Etxt.exe'],
    ['isolates and marks', '\u2066a\u2069\u200Fb\u061C', '\\u2066a\\u2069\\u200Fb\\u061C'],
    ['line and paragraph separators', 'ls\u2028touch x\u2029', 'ls\\u2028touch x\\u2029'],
    ['next line and other C1 controls', 'ls \u0085touch\u009B', 'ls \\u0085touch\\u009B'],
    ['no-break and other spaces', 'ls\u00a0touch\u2003\u3000\u202F', 'ls\\u00A0touch\\u2003\\u3000\\u202F'],
    ['zero-width characters and the byte-order mark', 'a\u200Bb\u200Dc\u2060\uFEFF', 'a\\u200Bb\\u200Dc\\u2060\\uFEFF'],
    ['ordinary text, accents and CJK stay', 'Café 文档 – notes.txt', 'Café 文档 – notes.txt'],
  ])('%s', (_name, text, shown) => {
    expect(visibleText(text)).toBe(shown);
    expect(hasHiddenCharacters(text)).toBe(shown !== text);
  });
});
