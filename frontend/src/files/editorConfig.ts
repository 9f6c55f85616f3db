// The code editor's language map and colour themes, as plain data for the editor core.
import type { TerminalTheme } from '../terminal/themes';

export interface TokenRule {
  token: string;
  foreground: string;
  fontStyle?: string;
}

export interface EditorThemeData {
  base: 'vs' | 'vs-dark';
  inherit: boolean;
  rules: TokenRule[];
  colors: Record<string, string>;
}

const LANGUAGES: [string[], string][] = [
  [['js', 'mjs', 'cjs', 'jsx'], 'javascript'],
  [['ts', 'tsx'], 'typescript'],
  [['go'], 'go'],
  [['java'], 'java'],
  [['json'], 'json'],
  [['html', 'htm'], 'html'],
  [['css', 'scss', 'less'], 'css'],
  [['md', 'markdown'], 'markdown'],
  [['sh', 'zsh', 'bash'], 'shell'],
  [['py'], 'python'],
  [['rs'], 'rust'],
  [['yml', 'yaml'], 'yaml'],
  [['xml', 'svg'], 'xml'],
  [['sql'], 'sql'],
  [['toml', 'ini', 'conf'], 'ini'],
];

/** The editor language of a path, by the text after its last ".". */
export function languageForPath(path: string): string {
  const dot = path.lastIndexOf('.');
  const ext = (dot >= 0 ? path.slice(dot + 1) : path).toLowerCase();
  return LANGUAGES.find(([exts]) => exts.includes(ext))?.[1] ?? 'plaintext';
}

export type WorkerKind = 'json' | 'css' | 'html' | 'typescript' | 'editor';

/** Which worker script serves a language. */
export function workerKind(label: string): WorkerKind {
  if (label === 'json') return 'json';
  if (label === 'css' || label === 'scss' || label === 'less') return 'css';
  if (label === 'html' || label === 'handlebars' || label === 'razor') return 'html';
  if (label === 'typescript' || label === 'javascript') return 'typescript';
  return 'editor';
}

/** rgb()/rgba() text as hex ("#282c3480"); "#…" and anything else unchanged. */
export function cssColorToHex(color: string): string {
  if (color.startsWith('#')) return color;
  const match = /^rgba?\((\d+),\s*(\d+),\s*(\d+)(?:,\s*([\d.]+))?\)$/.exec(color.trim());
  if (!match) return color;
  const hex = (n: number) => Math.max(0, Math.min(255, n)).toString(16).padStart(2, '0');
  const [, r, g, b, a] = match;
  const alpha = a === undefined ? '' : hex(Math.round(Number(a) * 255));
  return `#${hex(Number(r))}${hex(Number(g))}${hex(Number(b))}${alpha}`;
}

/** The inactive selection: half the selection's alpha, or "80" when it has none. */
export function inactiveSelection(selection: string): string {
  if (selection.startsWith('#') && selection.length > 7) {
    const alpha = parseInt(selection.slice(7, 9), 16);
    return `${selection.slice(0, 7)}${Math.floor(alpha * 0.5)
      .toString(16)
      .padStart(2, '0')}`;
  }
  return `${selection}80`;
}

function tokens(table: [string, string, boolean?][]): TokenRule[] {
  return table.map(([token, foreground, italic]) => (italic ? { token, foreground, fontStyle: 'italic' } : { token, foreground }));
}

export const DARK_THEME: EditorThemeData = {
  base: 'vs-dark',
  inherit: true,
  rules: tokens([
    ['comment', '6B7280', true],
    ['keyword', 'C084FC'],
    ['keyword.control', 'F472B6'],
    ['string', '86EFAC'],
    ['number', 'F59E0B'],
    ['type.identifier', '67E8F9'],
    ['entity.name.function', 'FDE68A'],
    ['variable', 'E5E7EB'],
    ['tag', 'F472B6'],
    ['attribute.name', '93C5FD'],
    ['delimiter', 'CBD5E1'],
  ]),
  colors: {
    'editor.background': '#0b1020',
    'editor.foreground': '#E5E7EB',
    'editorLineNumber.foreground': '#6B7280',
    'editorLineNumber.activeForeground': '#F8FAFC',
    'editorCursor.foreground': '#38BDF8',
    'editor.selectionBackground': '#1D4ED880',
    'editor.inactiveSelectionBackground': '#33415566',
    'editor.lineHighlightBackground': '#FFFFFF08',
    'editorIndentGuide.background1': '#FFFFFF12',
    'editorIndentGuide.activeBackground1': '#FFFFFF2A',
    'editorBracketMatch.background': '#0EA5E922',
    'editorBracketMatch.border': '#22D3EE',
    'editorGutter.background': '#0b1020',
    'editorOverviewRuler.border': '#00000000',
    'minimap.background': '#0b1020',
  },
};

export const LIGHT_THEME: EditorThemeData = {
  base: 'vs',
  inherit: true,
  rules: tokens([
    ['comment', '6B7280', true],
    ['keyword', '7C3AED'],
    ['keyword.control', 'DB2777'],
    ['string', '15803D'],
    ['number', 'B45309'],
    ['type.identifier', '0F766E'],
    ['entity.name.function', '92400E'],
    ['variable', '111827'],
    ['tag', 'DB2777'],
    ['attribute.name', '2563EB'],
    ['delimiter', '334155'],
  ]),
  colors: {
    'editor.background': '#FFFFFF',
    'editor.foreground': '#111827',
    'editorLineNumber.foreground': '#94A3B8',
    'editorLineNumber.activeForeground': '#0F172A',
    'editorCursor.foreground': '#0284C7',
    'editor.selectionBackground': '#BFDBFE88',
    'editor.inactiveSelectionBackground': '#E2E8F080',
    'editor.lineHighlightBackground': '#0F172A08',
    'editorIndentGuide.background1': '#CBD5E1',
    'editorIndentGuide.activeBackground1': '#94A3B8',
    'editorBracketMatch.background': '#22D3EE22',
    'editorBracketMatch.border': '#0891B2',
    'editorGutter.background': '#FFFFFF',
    'editorOverviewRuler.border': '#00000000',
    'minimap.background': '#FFFFFF',
  },
};

export function dynamicThemeName(theme: TerminalTheme): string {
  return `vorla-dynamic-${theme.id}`;
}

/** An editor theme made from a terminal theme's colours. */
export function dynamicTheme({ theme: c }: TerminalTheme): EditorThemeData {
  const bare = (color: string) => color.replace(/^#/, '');
  const selection = cssColorToHex(c.selectionBackground);
  return {
    base: 'vs-dark',
    inherit: true,
    rules: [
      { token: 'comment', foreground: bare(c.brightBlack), fontStyle: 'italic' },
      { token: 'keyword', foreground: bare(c.magenta) },
      { token: 'keyword.control', foreground: bare(c.magenta) },
      { token: 'string', foreground: bare(c.green) },
      { token: 'number', foreground: bare(c.yellow) },
      { token: 'type.identifier', foreground: bare(c.cyan) },
      { token: 'entity.name.function', foreground: bare(c.blue) },
      { token: 'variable', foreground: bare(c.foreground) },
      { token: 'tag', foreground: bare(c.red) },
      { token: 'attribute.name', foreground: bare(c.yellow) },
      { token: 'delimiter', foreground: bare(c.foreground) },
    ],
    colors: {
      'editor.background': c.background,
      'editorGutter.background': c.background,
      'minimap.background': c.background,
      'editor.foreground': c.foreground,
      'editorLineNumber.activeForeground': c.foreground,
      'editorLineNumber.foreground': c.brightBlack,
      'editorCursor.foreground': c.cursor,
      'editor.selectionBackground': selection,
      'editor.inactiveSelectionBackground': inactiveSelection(selection),
      'editor.lineHighlightBackground': `${c.brightBlack}20`,
      'editorIndentGuide.background1': `${c.brightBlack}40`,
      'editorIndentGuide.activeBackground1': `${c.brightBlack}80`,
      'editorBracketMatch.background': `${c.cyan}22`,
      'editorBracketMatch.border': c.cyan,
      'editorOverviewRuler.border': '#00000000',
    },
  };
}

/** The theme name for the editor: the terminal's when given, else the interface theme's. */
export function editorThemeName(
  terminalTheme: TerminalTheme | undefined,
  appTheme: 'light' | 'dark' | 'system',
  prefersDark: boolean,
): string {
  if (terminalTheme) return dynamicThemeName(terminalTheme);
  if (appTheme === 'dark') return 'vorla-dark';
  if (appTheme === 'light') return 'vorla-light';
  return prefersDark ? 'vorla-dark' : 'vorla-light';
}
