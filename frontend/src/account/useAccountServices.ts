import { useEffect } from 'react';
import { startSessionLifecycle } from './authSessionStore';

/** The account's background work for the life of the shell: session restore and renewal. */
export function useAccountServices(): void {
  useEffect(() => startSessionLifecycle(), []);
}
