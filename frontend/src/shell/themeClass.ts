// The theme's class on the page, without React: the page's entry puts it there before the
// document's first frame.

export type Theme = 'light' | 'dark' | 'system';

export const THEME_STORAGE_KEY = 'vorla-theme';

function isTheme(value: unknown): value is Theme {
  return value === 'light' || value === 'dark' || value === 'system';
}

/** "system" follows the colour scheme at the moment the theme is applied. */
export function resolveTheme(theme: Theme, prefersDark: boolean): 'light' | 'dark' {
  if (theme === 'system') return prefersDark ? 'dark' : 'light';
  return theme;
}

function prefersDarkNow(): boolean {
  return typeof window.matchMedia === 'function' && window.matchMedia('(prefers-color-scheme: dark)').matches;
}

export function applyTheme(theme: Theme, root: HTMLElement = document.documentElement): void {
  const resolved = resolveTheme(theme, prefersDarkNow());
  const other = resolved === 'dark' ? 'light' : 'dark';
  // Only what changes: the theme's class restyles the whole page.
  if (root.classList.contains(other)) root.classList.remove(other);
  if (!root.classList.contains(resolved)) root.classList.add(resolved);
}

/** Puts the stored theme on the page before the first frame is drawn. */
export function applyStoredTheme(defaultTheme: Theme = 'system', storageKey: string = THEME_STORAGE_KEY): void {
  applyTheme(readStoredTheme(storageKey, defaultTheme));
}

export function readStoredTheme(key: string, fallback: Theme): Theme {
  try {
    const stored = localStorage.getItem(key);
    return isTheme(stored) ? stored : fallback;
  } catch {
    return fallback;
  }
}
