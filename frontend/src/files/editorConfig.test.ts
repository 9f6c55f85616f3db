import { describe, expect, it } from 'vitest';
import { TERMINAL_THEMES } from '../terminal/themes';
import { cssColorToHex, dynamicTheme, editorThemeName, inactiveSelection, languageForPath, workerKind } from './editorConfig';

describe('selection colours', () => {
  it.each([
    ['rgba(40, 44, 52, 0.5)', '#282c3480', '#282c3440'],
    ['rgb(40,44,52)', '#282c34', '#282c3480'],
    ['rgba(51, 70, 124, 0.4)', '#33467c66', '#33467c33'],
    ['#abcdef', '#abcdef', '#abcdef80'],
    ['transparent', 'transparent', 'transparent80'],
  ])('%s → %s, inactive %s', (input, hex, inactive) => {
    expect(cssColorToHex(input)).toBe(hex);
    expect(inactiveSelection(hex)).toBe(inactive);
  });

  it('builds the dynamic theme from the terminal colours', () => {
    const theme = TERMINAL_THEMES[0];
    const data = dynamicTheme(theme);
    expect(data.base).toBe('vs-dark');
    expect(data.rules.find((r) => r.token === 'comment')).toEqual({
      token: 'comment',
      foreground: theme.theme.brightBlack.slice(1),
      fontStyle: 'italic',
    });
    expect(data.colors['editor.selectionBackground']).toBe(cssColorToHex(theme.theme.selectionBackground));
    expect(data.colors['editor.lineHighlightBackground']).toBe(`${theme.theme.brightBlack}20`);
    expect(data.colors['editorBracketMatch.background']).toBe(`${theme.theme.cyan}22`);
  });
});

describe('languages, workers and theme names', () => {
  it.each([
    ['/a/b.tsx', 'typescript'],
    ['/a/b.MJS', 'javascript'],
    ['/etc/nginx/nginx.conf', 'ini'],
    ['/x/Cargo.toml', 'ini'],
    ['/src/main.rs', 'rust'],
    ['/x/run.zsh', 'shell'],
    ['/x/style.scss', 'css'],
    ['/x/icon.svg', 'xml'],
    ['/root/Makefile', 'plaintext'],
    ['/x/data.csv', 'plaintext'],
  ])('%s → %s', (path, language) => {
    expect(languageForPath(path)).toBe(language);
  });

  it.each([
    ['json', 'json'],
    ['scss', 'css'],
    ['razor', 'html'],
    ['javascript', 'typescript'],
    ['python', 'editor'],
  ])('the %s language uses the %s worker', (label, kind) => {
    expect(workerKind(label)).toBe(kind);
  });

  it.each<['light' | 'dark' | 'system', boolean, string]>([
    ['dark', false, 'vorla-dark'],
    ['light', true, 'vorla-light'],
    ['system', true, 'vorla-dark'],
    ['system', false, 'vorla-light'],
  ])('interface theme %s (prefers dark %s) → %s', (app, dark, name) => {
    expect(editorThemeName(undefined, app, dark)).toBe(name);
  });

  it('a terminal theme wins', () => {
    expect(editorThemeName(TERMINAL_THEMES[2], 'light', false)).toBe('vorla-dynamic-dracula');
  });
});
