import { act, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';

describe('useT', () => {
  it('draws English until a chosen language has loaded, then that language', async () => {
    // A module registry of its own: the suite's set-up has loaded the Chinese table already.
    vi.resetModules();
    const { useT } = await import('./index');
    const { useSettingsStore } = await import('../settingsStore');
    function Title() {
      const t = useT();
      return <h1>{t('home.title')}</h1>;
    }
    useSettingsStore.getState().setLanguage('en');
    render(<Title />);
    expect(screen.getByRole('heading').textContent).toBe('Home');
    act(() => useSettingsStore.getState().setLanguage('zh-Hans'));
    expect(await screen.findByRole('heading', { name: '主页' })).toBeInTheDocument();
  });
});
