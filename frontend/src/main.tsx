import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { AppShell } from './shell/AppShell';
import { installGlobalHandlers } from './shell/globalHandlers';
import { RootErrorBoundary } from './shell/RootErrorBoundary';
import { ThemeProvider } from './shell/theme';
import './styles.css';

installGlobalHandlers();

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <RootErrorBoundary>
      <ThemeProvider defaultTheme="system" storageKey="vorla-theme">
        <AppShell />
      </ThemeProvider>
    </RootErrorBoundary>
  </StrictMode>,
);
