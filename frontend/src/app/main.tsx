// The page's entry. The document carries the window's frame (title bar, tabs and the Home
// sidebar, drawn without their words): it is shown in the stored theme and painted before the
// app's script runs, which then draws the whole window over it. The app's files are named in
// the document, so they load while the frame is drawn.
import { applyStoredTheme, THEME_STORAGE_KEY } from '../shell/themeClass';

// Not drawn before the theme is known, so a dark theme never flashes light.
applyStoredTheme('system', THEME_STORAGE_KEY);
document.documentElement.classList.add('frame-shown');

let started = false;
function startApp() {
  if (started) return;
  started = true;
  performance.mark('vorla-app-import');
  import('./start').catch((error) => console.error('The app failed to load:', error));
}

// A frame's callback runs before that frame is drawn, a task after it once drawn. A window that
// starts hidden, or a machine too busy to draw soon, starts the app all the same.
requestAnimationFrame(() => setTimeout(startApp, 0));
setTimeout(startApp, document.visibilityState === 'hidden' ? 0 : 100);
