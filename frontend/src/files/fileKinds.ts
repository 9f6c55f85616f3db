// Which icon an entry gets, and in which colour: pure rules over the name and the theme.
import type { TerminalColors } from '../terminal/themes';

export type IconTheme = Partial<Pick<TerminalColors, 'foreground' | 'blue' | 'cyan'>>;

export type LogoId =
  | 'html5'
  | 'css'
  | 'javascript'
  | 'typescript'
  | 'react'
  | 'markdown'
  | 'gnubash'
  | 'json'
  | 'yaml'
  | 'python'
  | 'go'
  | 'rust'
  | 'openjdk'
  | 'kotlin'
  | 'php'
  | 'ruby'
  | 'c'
  | 'cplusplus'
  | 'swift'
  | 'docker'
  | 'vue'
  | 'svelte'
  | 'xml'
  | 'nodejs';

export type GlyphId =
  | 'folder'
  | 'folder-open'
  | 'package'
  | 'database'
  | 'file-cog'
  | 'file-text'
  | 'file-lock'
  | 'image'
  | 'file-archive'
  | 'file-spreadsheet'
  | 'file-braces'
  | 'file-code'
  | 'braces';

export type IconSpec =
  { type: 'logo'; logo: LogoId; color: string; opacity?: number } | { type: 'glyph'; glyph: GlyphId; color: string; opacity?: number };

/** A theme colour with two hex digits of alpha appended; #abc is widened first. */
export function withAlpha(color: string, alpha: string): string {
  if (!color.startsWith('#')) return color;
  const widened = /^#[0-9a-fA-F]{3}$/.test(color) ? `#${color[1]}${color[1]}${color[2]}${color[2]}${color[3]}${color[3]}` : color;
  return `${widened}${alpha}`;
}

function foregroundAlpha(theme: IconTheme | undefined, alpha: string): string {
  return withAlpha(theme?.foreground || '#cbd5e1', alpha);
}

export function folderColor(theme?: IconTheme): string {
  return theme?.blue || theme?.cyan || theme?.foreground || '#60a5fa';
}

export function openFolderColor(theme?: IconTheme): string {
  return theme?.cyan || theme?.blue || theme?.foreground || '#22d3ee';
}

/** The icon kind of a file name: a few special names, else the text after the last ".". */
export function iconKind(name: string): string {
  const lower = name.toLowerCase();
  if (lower === 'dockerfile') return 'dockerfile';
  if (lower === '.gitignore' || lower === '.gitattributes') return 'gitmeta';
  if (lower === 'readme' || lower.startsWith('readme.')) return 'readme';
  if (lower === 'license' || lower.startsWith('license.')) return 'license';
  if (lower === 'makefile') return 'makefile';
  if (['compose.yml', 'compose.yaml', 'docker-compose.yml', 'docker-compose.yaml'].includes(lower)) return 'docker-compose';
  if (['package.json', 'package-lock.json', 'pnpm-lock.yaml'].includes(lower)) return 'node-meta';
  if (lower === 'tsconfig.json' || lower === 'jsconfig.json') return 'tsconfig';
  if (lower === '.env' || lower.startsWith('.env.')) return 'env';
  const dot = lower.lastIndexOf('.');
  return dot >= 0 ? lower.slice(dot + 1) : '';
}

type ColorRule = string | ((theme: IconTheme | undefined) => string);

const LOGO_RULES: [string[], LogoId, ColorRule][] = [
  [['html', 'htm'], 'html5', '#e98b73'],
  [['css', 'less'], 'css', '#7aa2f7'],
  [['scss', 'sass'], 'css', '#c586c0'],
  [['js', 'mjs', 'cjs'], 'javascript', '#d7ba7d'],
  [['ts', 'mts', 'cts', 'tsconfig'], 'typescript', '#7aa2f7'],
  [['jsx', 'tsx'], 'react', '#63b3ed'],
  [['md', 'mdx', 'readme'], 'markdown', (theme) => foregroundAlpha(theme, 'CC')],
  [['sh', 'bash', 'zsh', 'fish', 'command'], 'gnubash', '#a3be8c'],
  [['json', 'webmanifest'], 'json', '#d7ba7d'],
  [['yaml', 'yml'], 'yaml', '#c4b5fd'],
  [['py', 'pyi'], 'python', '#8fb9ff'],
  [['go'], 'go', '#7dcfff'],
  [['rs'], 'rust', '#f5a97f'],
  [['java', 'gradle'], 'openjdk', '#f0a6ca'],
  [['kt', 'kts'], 'kotlin', '#c4b5fd'],
  [['php'], 'php', '#a5b4fc'],
  [['rb'], 'ruby', '#f38ba8'],
  [['c', 'h'], 'c', '#94a3b8'],
  [['cpp', 'cxx', 'cc', 'hpp', 'hxx'], 'cplusplus', '#93c5fd'],
  [['swift'], 'swift', '#f5a97f'],
  [['dockerfile', 'docker-compose'], 'docker', '#7dcfff'],
  [['vue'], 'vue', '#86c5a3'],
  [['svelte'], 'svelte', '#f4a261'],
  [['xml', 'svg'], 'xml', '#d4a373'],
  [['node', 'node-meta'], 'nodejs', '#8fbf7f'],
];

const GLYPH_RULES: [string[], GlyphId, ColorRule][] = [
  [['sql', 'db', 'sqlite', 'psql'], 'database', '#7dcfff'],
  [['env', 'ini', 'toml', 'conf', 'config', 'cfg', 'properties', 'makefile'], 'file-cog', '#d7ba7d'],
  [['txt', 'log', 'rtf', 'license'], 'file-text', (theme) => foregroundAlpha(theme, 'B8')],
  [['lock', 'pem', 'crt', 'key', 'cer', 'pub', 'asc', 'gitmeta'], 'file-lock', '#e5c07b'],
  [['png', 'jpg', 'jpeg', 'gif', 'webp', 'bmp', 'ico', 'avif', 'tiff'], 'image', '#f0a6ca'],
  [['zip', 'tar', 'gz', 'rar', '7z', 'tgz', 'xz', 'bz2'], 'file-archive', '#f5a97f'],
  [['csv', 'xls', 'xlsx', 'ods'], 'file-spreadsheet', '#86c5a3'],
  [['jsonc'], 'file-braces', '#d7ba7d'],
  [['map', 'lockb', 'jar', 'war'], 'package', '#c4b5fd'],
  [['tsx', 'jsx', 'js', 'ts', 'vue', 'svelte', 'astro', 'mjs', 'cjs', 'vuex'], 'file-code', '#7dcfff'],
  [['graphql', 'gql', 'proto'], 'braces', '#c4b5fd'],
  [['pdf', 'doc', 'docx', 'ppt', 'pptx'], 'file-text', '#ee99a0'],
  [['mp3', 'wav', 'ogg', 'flac', 'mp4', 'mov', 'mkv', 'webm'], 'file-archive', '#b7bdf8'],
];

function colorOf(rule: ColorRule, theme: IconTheme | undefined): string {
  return typeof rule === 'string' ? rule : rule(theme);
}

export interface IconInput {
  name: string;
  isDirectory: boolean;
  isPackage: boolean;
  expanded?: boolean;
  selected?: boolean;
  theme?: IconTheme;
}

/** The glyph or logo of an entry with its colour. */
export function fileIconSpec({ name, isDirectory, isPackage, expanded = false, selected = false, theme }: IconInput): IconSpec {
  if (isDirectory && isPackage) return { type: 'glyph', glyph: 'package', color: '#c4b5fd' };
  if (isDirectory) {
    return expanded
      ? { type: 'glyph', glyph: 'folder-open', color: openFolderColor(theme), opacity: selected ? 1 : 0.95 }
      : { type: 'glyph', glyph: 'folder', color: folderColor(theme), opacity: selected ? 1 : 0.95 };
  }
  const kind = iconKind(name);
  for (const [kinds, logo, color] of LOGO_RULES) {
    if (kinds.includes(kind)) return { type: 'logo', logo, color: colorOf(color, theme) };
  }
  for (const [kinds, glyph, color] of GLYPH_RULES) {
    if (kinds.includes(kind)) return { type: 'glyph', glyph, color: colorOf(color, theme) };
  }
  return { type: 'glyph', glyph: 'file-text', color: foregroundAlpha(theme, 'A8') };
}
