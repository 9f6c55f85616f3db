import { describe, expect, it } from 'vitest';
import { applyStoredTheme, applyTheme } from './theme';

describe('applyTheme', () => {
  it('touches the root element only when the theme changes, keeping its other classes', async () => {
    const root = document.createElement('html');
    root.className = 'keep dark';
    const changes: MutationRecord[] = [];
    new MutationObserver((records) => changes.push(...records)).observe(root, { attributes: true });
    // A restyle of the whole page for a theme it already has would cost the first paint.
    applyTheme('dark', root);
    await Promise.resolve();
    expect(changes).toEqual([]);
    applyTheme('light', root);
    await Promise.resolve();
    expect(root.className).toBe('keep light');
    expect(changes.length).toBeGreaterThan(0);
  });

  it('puts the stored theme on the page before the first render', () => {
    localStorage.setItem('vorla-theme', 'light');
    document.documentElement.className = '';
    applyStoredTheme('system', 'vorla-theme');
    expect(document.documentElement.classList.contains('light')).toBe(true);
  });
});
