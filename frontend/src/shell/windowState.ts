import { appWindow, isDesktop } from './bridge';

/**
 * Keeps `setMaximized` in step with the window: asks once, then again after
 * every resize. Returns the function that stops listening.
 */
export function syncWindowState(setMaximized: (maximized: boolean) => void): () => void {
  if (!isDesktop()) return () => {};
  let active = true;
  const ask = () => {
    appWindow.isMaximized().then(
      (maximized) => {
        if (active) setMaximized(Boolean(maximized));
      },
      (error) => console.error('Failed to sync window state:', error),
    );
  };
  ask();
  const stop = appWindow.onResized(ask);
  return () => {
    active = false;
    stop();
  };
}
