import { sessionReady, useAuthSessionStore } from '../account/authSessionStore';
import { accountServiceBaseUrl } from '../account/cloudApi';
import { errorText } from '../shell/errorText';
import { usePortForwardRuleStore } from '../forwards/portForwardRuleStore';
import { useConnectionStore } from '../hosts/connectionStore';
import { t } from '../shell/i18n';
import { useLocalChangeStore } from '../shell/localChanges';
import { useSettingsStore } from '../shell/settingsStore';
import { useSyncAccountStore } from './syncAccountStore';
import { runSync, type SyncMode } from './syncEngine';
import { useSyncStatusStore } from './syncStatusStore';

export const PUSH_DELAY_MS = 1200;

function accountOf(user: { id?: unknown } | null): string | undefined {
  return typeof user?.id === 'string' && user.id !== '' ? user.id : undefined;
}

function syncNowOptions(mode: SyncMode) {
  const token = useAuthSessionStore.getState().accessToken!;
  return {
    apiBaseUrl: accountServiceBaseUrl(),
    accessToken: token,
    connections: useConnectionStore.getState().connections,
    setConnections: useConnectionStore.getState().setConnections,
    portForwardRules: usePortForwardRuleStore.getState().rules,
    setPortForwardRules: usePortForwardRuleStore.getState().setRules,
    includeKeychain: true,
    mode,
    accountId: accountOf(useAuthSessionStore.getState().user),
  };
}

function failureText(error: unknown): string {
  return errorText(error, { fromObjects: true, elseEmpty: true }) || t('settings.syncFailed');
}

/** "Sync Now" of the settings view. */
export async function syncNow(): Promise<void> {
  if (!useAuthSessionStore.getState().accessToken || !useSettingsStore.getState().syncEnabled) return;
  const status = useSyncStatusStore.getState();
  status.setSyncing(true);
  try {
    await runSync(syncNowOptions('smart'));
    useSyncStatusStore.getState().markSuccess();
  } catch (error) {
    useSyncStatusStore.getState().markError(failureText(error));
  }
}

function canSync(): boolean {
  const auth = useAuthSessionStore.getState();
  return useSettingsStore.getState().syncEnabled && auth.user !== null && Boolean(auth.accessToken) && sessionReady(auth);
}

/**
 * Runs a smart sync once per new access token when the session is ready, and a push
 * 1,200 ms after the last local change. Returns the stop function.
 */
export function startSyncScheduler(): () => void {
  let syncedToken: string | null = null;
  let readyRunning: string | null = null;
  let failedInputs: string | null = null;
  let lastPushed = 0;
  let pushTimer: ReturnType<typeof setTimeout> | undefined;
  let stopped = false;

  const readyInputs = () => {
    const auth = useAuthSessionStore.getState();
    return JSON.stringify([auth.accessToken, auth.user, sessionReady(auth), useSettingsStore.getState().syncEnabled]);
  };

  const readySync = () => {
    const token = useAuthSessionStore.getState().accessToken;
    if (!token) {
      syncedToken = null;
      readyRunning = null;
      return;
    }
    if (!canSync() || syncedToken === token || readyRunning === token) return;
    const inputs = readyInputs();
    if (failedInputs === inputs) return;
    readyRunning = token;
    runSync(syncNowOptions('smart'))
      .then(() => {
        if (stopped || readyRunning !== token) return;
        syncedToken = token;
        failedInputs = null;
        useSyncStatusStore.getState().markSuccess();
      })
      .catch((error) => {
        if (stopped || readyRunning !== token) return;
        failedInputs = inputs;
        useSyncStatusStore.getState().markError(failureText(error));
      })
      .finally(() => {
        if (readyRunning === token) readyRunning = null;
      });
  };

  const schedulePush = () => {
    clearTimeout(pushTimer);
    pushTimer = undefined;
    const change = useLocalChangeStore.getState().localChangeToken;
    if (!canSync() || change === 0 || change === lastPushed) return;
    pushTimer = setTimeout(() => {
      pushTimer = undefined;
      if (!canSync()) return;
      // Until this account's ready sync has run, the local collections are not known to be its own.
      const account = accountOf(useAuthSessionStore.getState().user);
      if (!account || useSyncAccountStore.getState().accountId !== account) return;
      const value = useLocalChangeStore.getState().localChangeToken;
      runSync(syncNowOptions('push'))
        .then(() => {
          if (stopped) return;
          lastPushed = value;
          useSyncStatusStore.getState().markSuccess();
        })
        .catch((error) => {
          if (!stopped) useSyncStatusStore.getState().markError(failureText(error));
        });
    }, PUSH_DELAY_MS);
  };

  const onChange = () => {
    if (stopped) return;
    readySync();
    schedulePush();
  };

  const unsubscribers = [
    useAuthSessionStore.subscribe((next, previous) => {
      if (
        next.accessToken !== previous.accessToken ||
        next.user !== previous.user ||
        next.isRestoring !== previous.isRestoring ||
        next.hasHydrated !== previous.hasHydrated ||
        next.accessTokenExpiresAt !== previous.accessTokenExpiresAt
      ) {
        onChange();
      }
    }),
    useSettingsStore.subscribe((next, previous) => {
      if (next.syncEnabled !== previous.syncEnabled) onChange();
    }),
    useLocalChangeStore.subscribe((next, previous) => {
      if (next.localChangeToken !== previous.localChangeToken) schedulePush();
    }),
    useConnectionStore.subscribe((next, previous) => {
      if (next.connections !== previous.connections) schedulePush();
    }),
    usePortForwardRuleStore.subscribe((next, previous) => {
      if (next.rules !== previous.rules) schedulePush();
    }),
  ];
  onChange();
  return () => {
    stopped = true;
    clearTimeout(pushTimer);
    for (const unsubscribe of unsubscribers) unsubscribe();
  };
}
