// Base styles first, so each feature's own rules win over them at equal specificity.
import '../styles.css';
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { AppShell } from './AppShell';
import { installGlobalHandlers } from '../shell/globalHandlers';
import { RootErrorBoundary } from '../shell/RootErrorBoundary';
import { ThemeProvider } from '../shell/theme';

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
