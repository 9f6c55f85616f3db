import '@testing-library/jest-dom/vitest';
import { afterEach, vi } from 'vitest';

// jsdom cannot draw a terminal: every view gets the recording stand-in.
vi.mock('../terminal/widget', () => import('./fakeWidget'));

// The app loads a language's texts when it is chosen; views under test may switch at once.
await (await import('../shell/i18n/translate')).loadLanguage('zh-Hans');

// Pure tests run under the node environment; everything below is for the DOM ones.
if (typeof window !== 'undefined') {
  const { cleanup, configure } = await import('@testing-library/react');
  // findBy and waitFor wait for a state, not for a time: a loaded machine may take long.
  configure({ asyncUtilTimeout: 30_000 });
  afterEach(() => {
    cleanup();
    localStorage.clear();
    delete window.__VORLA_IPC__;
  });

  // jsdom has no matchMedia; tests override it where the result matters.
  if (typeof window.matchMedia !== 'function') {
    window.matchMedia = (query: string) =>
      ({
        matches: false,
        media: query,
        onchange: null,
        addEventListener: () => {},
        removeEventListener: () => {},
        addListener: () => {},
        removeListener: () => {},
        dispatchEvent: () => false,
      }) as MediaQueryList;
  }
}
