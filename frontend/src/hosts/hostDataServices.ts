import { startClearSecretConversion } from './clearSecretConversion';
import { startHostSecretCleanup } from './hostSecretCleanup';

/** The saved-host work the shell runs for the page's lifetime; returns the function that stops it. */
export function startHostDataServices(): () => void {
  const stopCleanup = startHostSecretCleanup();
  const stopConversion = startClearSecretConversion();
  return () => {
    stopConversion();
    stopCleanup();
  };
}
