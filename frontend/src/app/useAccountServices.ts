import { useEffect } from 'react';
import { startAfterFirstPaint } from '../shell/afterFirstPaint';

/** The account's background work for the life of the shell: the vault key, the session and sync. */
export function useAccountServices(): void {
  useEffect(
    () =>
      startAfterFirstPaint(() => {
        let stop: (() => void) | undefined;
        let ended = false;
        void import('./accountServices').then(({ startAccountServices }) => {
          if (!ended) stop = startAccountServices();
        });
        return () => {
          ended = true;
          stop?.();
        };
      }),
    [],
  );
}
