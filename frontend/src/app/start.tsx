// The app, imported by the page's entry once the document's frame is drawn.
// Base styles first, so each feature's own rules win over them at equal specificity.
import '../styles.css';
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { flushSync } from 'react-dom';
import { AppShell } from './AppShell';
import { installGlobalHandlers } from '../shell/globalHandlers';
import { RootErrorBoundary } from '../shell/RootErrorBoundary';
import { ThemeProvider } from '../shell/theme';
import { languageLoaded, loadLanguage } from '../shell/i18n';
import { useSettingsStore } from '../shell/settingsStore';

installGlobalHandlers();

/** Marks the moment the app's first render is done (benchmarks read it). */
export const APP_RENDERED_MARK = 'vorla-app-rendered';

// The app's modules are fetched, parsed and run by now (benchmarks read it too).
performance.mark('vorla-app-evaluated');

function renderApp() {
  // Rendered at once, not in a later task: the engine paints a page that is still empty at its
  // load event only much later. The first render replaces the document's frame.
  const root = createRoot(document.getElementById('root')!);
  flushSync(() =>
    root.render(
      <StrictMode>
        <RootErrorBoundary>
          <ThemeProvider defaultTheme="system" storageKey="vorla-theme">
            <AppShell />
          </ThemeProvider>
        </RootErrorBoundary>
      </StrictMode>,
    ),
  );
  performance.mark(APP_RENDERED_MARK);
}

// A start in another language than English draws its first frame in that language.
const language = useSettingsStore.getState().language;
if (languageLoaded(language)) renderApp();
else void loadLanguage(language).finally(renderApp);
