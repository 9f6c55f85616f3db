export interface TerminalColors {
  background: string;
  foreground: string;
  cursor: string;
  cursorAccent: string;
  selectionBackground: string;
  black: string;
  red: string;
  green: string;
  yellow: string;
  blue: string;
  magenta: string;
  cyan: string;
  white: string;
  brightBlack: string;
  brightRed: string;
  brightGreen: string;
  brightYellow: string;
  brightBlue: string;
  brightMagenta: string;
  brightCyan: string;
  brightWhite: string;
}

export interface TerminalTheme {
  id: string;
  name: string;
  theme: TerminalColors;
}

type Row = [keyof TerminalColors, string, string, string, string, string];

// One row per colour key, one column per theme, in the settings list's order.
const ROWS: Row[] = [
  ['background', '#16161e', '#1a1b26', '#282a36', '#0d1117', '#161b1d'],
  ['foreground', '#a9b1d6', '#a9b1d6', '#f8f8f2', '#c9d1d9', '#4bb879'],
  ['cursor', '#c0caf5', '#c0caf5', '#f8f8f0', '#c9d1d9', '#67d58c'],
  ['cursorAccent', '#16161e', '#1a1b26', '#282a36', '#0d1117', '#161b1d'],
  [
    'selectionBackground',
    'rgba(51, 70, 124, 0.4)',
    'rgba(51, 70, 124, 0.4)',
    'rgba(68, 71, 90, 0.8)',
    'rgba(56, 139, 253, 0.4)',
    'rgba(75, 184, 121, 0.3)',
  ],
  ['black', '#32344a', '#32344a', '#21222c', '#484f58', '#1e2426'],
  ['red', '#ff757f', '#f7768e', '#ff5555', '#ff7b72', '#ff7a7a'],
  ['green', '#8bdc88', '#9ece6a', '#50fa7b', '#3fb950', '#67d58c'],
  ['yellow', '#f6c177', '#e0af68', '#f1fa8c', '#d29922', '#e9c46a'],
  ['blue', '#7dcfff', '#7aa2f7', '#bd93f9', '#58a6ff', '#74b9ff'],
  ['magenta', '#c099ff', '#ad8ee6', '#ff79c6', '#bc8cff', '#d291ff'],
  ['cyan', '#4fd6be', '#449dab', '#8be9fd', '#39c5cf', '#62e0d9'],
  ['white', '#a9b8e8', '#787c99', '#f8f8f2', '#b1bac4', '#cfe8d8'],
  ['brightBlack', '#444b6a', '#444b6a', '#6272a4', '#6e7681', '#3a4547'],
  ['brightRed', '#ff8b94', '#ff7a93', '#ff6e6e', '#ffa198', '#ff9696'],
  ['brightGreen', '#a6e3a1', '#b9f27c', '#69ff94', '#56d364', '#88f0aa'],
  ['brightYellow', '#ffd580', '#ff9e64', '#ffffa5', '#e3b341', '#f5d98b'],
  ['brightBlue', '#9dd9ff', '#7da6ff', '#d6acff', '#79c0ff', '#96ccff'],
  ['brightMagenta', '#d2b5ff', '#bb9af7', '#ff92df', '#d2a8ff', '#e1b8ff'],
  ['brightCyan', '#7be7d4', '#0db9d7', '#a4ffff', '#56d4dd', '#8af3ef'],
  ['brightWhite', '#d9e1ff', '#acb0d0', '#ffffff', '#ffffff', '#ffffff'],
];

const HEADS: [string, string][] = [
  ['vorla-dark', 'Vorla Dark'],
  ['tokyo-night', 'Tokyo Night'],
  ['dracula', 'Dracula'],
  ['github-dark', 'GitHub Dark'],
  ['retro-green', 'Retro Green'],
];

export const TERMINAL_THEMES: readonly TerminalTheme[] = HEADS.map(([id, name], column) => ({
  id,
  name,
  theme: Object.fromEntries(ROWS.map((row) => [row[0], row[column + 1]])) as unknown as TerminalColors,
}));

/** The theme with that id, else the first ("vorla-dark"). */
export function findTerminalTheme(id: string): TerminalTheme {
  return TERMINAL_THEMES.find((theme) => theme.id === id) ?? TERMINAL_THEMES[0];
}

/** Accent of the pressed panel toggles: cyan, else blue, else green, else foreground. */
export function terminalAccentColor(theme: TerminalTheme): string {
  const c = theme.theme;
  return c.cyan || c.blue || c.green || c.foreground;
}
