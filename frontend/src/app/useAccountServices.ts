import { useEffect } from 'react';
import { startLoadedAfterFirstPaint } from '../shell/afterFirstPaint';

/** The account's background work for the life of the shell: the vault key, the session and sync. */
export function useAccountServices(): void {
  useEffect(() => startLoadedAfterFirstPaint(() => import('./accountServices').then((m) => m.startAccountServices)), []);
}
