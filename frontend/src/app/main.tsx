// Base styles first, so each feature's own rules win over them at equal specificity.
import '../styles.css';
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { flushSync } from 'react-dom';
import { AppShell } from './AppShell';
import { installGlobalHandlers } from '../shell/globalHandlers';
import { RootErrorBoundary } from '../shell/RootErrorBoundary';
import { applyStoredTheme, ThemeProvider } from '../shell/theme';
import { languageLoaded, loadLanguage } from '../shell/i18n';
import { useSettingsStore } from '../shell/settingsStore';

installGlobalHandlers();
// The theme's colours are on the page before its first layout, not restyled after it.
applyStoredTheme('system', 'vorla-theme');

function renderApp() {
  // The first frame is rendered before the load event: the engine paints a page that is still
  // empty at its load event only much later.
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
}

// A start in another language than English draws its first frame in that language.
const language = useSettingsStore.getState().language;
if (languageLoaded(language)) renderApp();
else void loadLanguage(language).finally(renderApp);
