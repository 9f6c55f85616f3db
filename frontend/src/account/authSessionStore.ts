import { create } from 'zustand';
import { persist, type StateStorage } from 'zustand/middleware';
import { REFRESH_TOKEN_SECRET_ID } from '../keychain/keychainIds';
import { invoke, isDesktop } from '../shell/bridge';
import { persistOptions } from '../shell/storage';
import {
  accountServiceBaseUrl,
  ApiRequestError,
  exchangeRefreshToken,
  fetchCurrentUser,
  isApiRequestError,
  logout,
  setSessionRefresher,
  type CloudUser,
  type TokenAnswer,
} from './cloudApi';

export const AUTH_STORAGE_KEY = 'vorla-auth';
export const AUTH_VERSION = 4;
export const REFRESH_TOKEN_REF = REFRESH_TOKEN_SECRET_ID;
/** Where an earlier version kept the refresh token in clear; moved out at the first restore. */
export const LEGACY_REFRESH_TOKEN_KEY = 'vorla-auth-refresh-token';
export const RENEW_MARGIN_MS = 30_000;

/** The account centre serves avatars; old records name it without TLS. */
const ACCOUNT_CENTRE_HTTP = 'http://account.vorla.net';
const ACCOUNT_CENTRE_HTTPS = 'https://account.vorla.net';

export interface AuthSessionData {
  user: CloudUser | null;
  accessToken: string | null;
  accessTokenExpiresAt: string | null;
  refreshTokenRef: string | null;
  isRestoring: boolean;
  hasHydrated: boolean;
}

export interface SessionInput {
  user: CloudUser;
  accessToken: string;
  accessTokenExpiresAt: string;
  refreshTokenRef: string;
}

export interface AuthSessionState extends AuthSessionData {
  setSession: (session: SessionInput) => void;
  updateUser: (user: CloudUser) => void;
  setRestoring: (restoring: boolean) => void;
  setHasHydrated: (hydrated: boolean) => void;
  clearSession: () => void;
}

export function normalizeUser(user: CloudUser): CloudUser {
  let picture = typeof user.picture === 'string' ? user.picture.trim() : '';
  if (picture.startsWith(ACCOUNT_CENTRE_HTTP)) picture = ACCOUNT_CENTRE_HTTPS + picture.slice(ACCOUNT_CENTRE_HTTP.length);
  return { ...user, picture };
}

/** Only the user and the refresh reference are ever read back, whatever version wrote them. */
export function loadPersisted(stored: unknown): Pick<AuthSessionData, 'user' | 'refreshTokenRef'> {
  const state = stored !== null && typeof stored === 'object' ? (stored as Record<string, unknown>) : {};
  const user = state.user !== null && typeof state.user === 'object' ? normalizeUser(state.user as CloudUser) : null;
  const ref = typeof state.refreshTokenRef === 'string' && state.refreshTokenRef ? state.refreshTokenRef : null;
  return { user, refreshTokenRef: ref };
}

const signedOut = { user: null, accessToken: null, accessTokenExpiresAt: null, refreshTokenRef: null };

export function createAuthSessionStore(options: { storage?: StateStorage } = {}) {
  const base = persistOptions<AuthSessionState, Pick<AuthSessionData, 'user' | 'refreshTokenRef'>>({
    name: AUTH_STORAGE_KEY,
    version: AUTH_VERSION,
    storage: options.storage,
    partialize: (s) => ({ user: s.user, refreshTokenRef: s.refreshTokenRef }),
    migrate: (stored) => loadPersisted(stored),
    merge: (stored, current) => ({ ...current, ...loadPersisted(stored) }),
  });
  const store = create<AuthSessionState>()(
    persist(
      (set) => ({
        ...signedOut,
        isRestoring: false,
        hasHydrated: false,
        setSession: (session) =>
          set({
            user: normalizeUser(session.user),
            accessToken: session.accessToken,
            accessTokenExpiresAt: session.accessTokenExpiresAt,
            refreshTokenRef: session.refreshTokenRef,
            isRestoring: false,
          }),
        updateUser: (user) => set({ user: normalizeUser(user) }),
        setRestoring: (isRestoring) => set({ isRestoring }),
        setHasHydrated: (hasHydrated) => set({ hasHydrated }),
        clearSession: () => set({ ...signedOut, isRestoring: false }),
      }),
      base,
    ),
  );
  const markHydrated = () => {
    if (!store.getState().hasHydrated) store.setState({ hasHydrated: true });
  };
  if (store.persist.hasHydrated()) markHydrated();
  else store.persist.onFinishHydration(markHydrated);
  return store;
}

export type AuthSessionStore = ReturnType<typeof createAuthSessionStore>;

export const useAuthSessionStore = createAuthSessionStore();

// ---- derived values

export function expiryTime(expiresAt: string | null | undefined): number | null {
  if (!expiresAt) return null;
  const time = Date.parse(expiresAt);
  return Number.isNaN(time) ? null : time;
}

/** No token, or one without a readable expiry, or one that ends within 30 s. */
export function accessTokenStale(s: Pick<AuthSessionData, 'accessToken' | 'accessTokenExpiresAt'>, now = Date.now()): boolean {
  if (!s.accessToken) return true;
  const expiry = expiryTime(s.accessTokenExpiresAt);
  return expiry === null || expiry - now <= RENEW_MARGIN_MS;
}

export function needsRefresh(
  s: Pick<AuthSessionData, 'refreshTokenRef' | 'accessToken' | 'accessTokenExpiresAt'>,
  now = Date.now(),
): boolean {
  return Boolean(s.refreshTokenRef) && accessTokenStale(s, now);
}

export function sessionReady(s: AuthSessionData, now = Date.now()): boolean {
  return s.hasHydrated && Boolean(s.accessToken) && !s.isRestoring && !needsRefresh(s, now);
}

/** Re-renders when readiness changes; the expiry margin is checked at render time. */
export function useSessionReady(): boolean {
  return useAuthSessionStore((s) => sessionReady(s));
}

function phoneText(user: CloudUser | null): string {
  return [user?.phone_area_code, user?.phone_number].filter((part) => typeof part === 'string' && part !== '').join(' ');
}

/** The name shown for a user; empty when nobody is signed in (views show "Not signed in"). */
export function displayName(user: CloudUser | null): string {
  if (!user) return '';
  return user.username || user.email || phoneText(user);
}

export function secondaryLine(user: CloudUser | null): string {
  if (!user) return '';
  return user.email || phoneText(user);
}

export function userInitial(name: string): string {
  const trimmed = name.trim();
  return (trimmed ? [...trimmed][0] : 'V').toUpperCase();
}

/** The avatar address with the user id appended, or null without a picture. */
export function avatarUrl(picture: string | undefined, userId: string): string | null {
  const address = (picture ?? '').trim();
  if (!address) return null;
  return `${address}${address.includes('?') ? '&' : '?'}vorla_avatar=${encodeURIComponent(userId)}`;
}

// ---- refresh token in the credential store

export async function storeRefreshToken(token: string): Promise<string> {
  await invoke('keychain_upsert_secret', {
    payload: { id: REFRESH_TOKEN_REF, label: REFRESH_TOKEN_REF, kind: 'PASSWORD', value: token },
  });
  return REFRESH_TOKEN_REF;
}

export async function readRefreshToken(ref: string | null): Promise<string | null> {
  if (!ref) return null;
  try {
    return await invoke<string>('keychain_get_secret', { id: ref });
  } catch {
    return null;
  }
}

export async function removeRefreshToken(ref: string | null): Promise<void> {
  if (!ref) return;
  try {
    await invoke('keychain_delete_entry', { id: ref });
  } catch {
    // Nothing more can be done; the session is cleared either way.
  }
}

/** A refresh token an earlier version left in local storage moves into the credential store. */
async function adoptLegacyRefreshToken(store: AuthSessionStore): Promise<void> {
  let legacy: string | null;
  try {
    legacy = localStorage.getItem(LEGACY_REFRESH_TOKEN_KEY);
  } catch {
    return;
  }
  if (legacy === null) return;
  try {
    if (legacy.trim() && !store.getState().refreshTokenRef) {
      const ref = await storeRefreshToken(legacy);
      store.setState({ refreshTokenRef: ref });
    }
    localStorage.removeItem(LEGACY_REFRESH_TOKEN_KEY);
  } catch {
    // Kept for the next start when the credential store refused it.
  }
}

// ---- renewal, restore, sign-out

function applyTokens(store: AuthSessionStore, answer: TokenAnswer, ref: string) {
  store.getState().setSession({
    user: answer.user,
    accessToken: answer.access_token,
    accessTokenExpiresAt: answer.expires_at,
    refreshTokenRef: ref,
  });
}

async function clearStoredSession(store: AuthSessionStore, ref: string | null) {
  await removeRefreshToken(ref);
  store.getState().clearSession();
}

const runningRefresh = new WeakMap<AuthSessionStore, Promise<TokenAnswer>>();

/** Renews the access token; overlapping callers share one renewal. */
export function refreshSession(store: AuthSessionStore = useAuthSessionStore): Promise<TokenAnswer> {
  const running = runningRefresh.get(store);
  if (running) return running;
  const renewal = (async () => {
    const ref = store.getState().refreshTokenRef;
    const token = await readRefreshToken(ref);
    if (!token || !token.trim()) {
      await clearStoredSession(store, ref);
      throw new ApiRequestError('Session expired', 401);
    }
    let answer: TokenAnswer;
    try {
      answer = await exchangeRefreshToken(accountServiceBaseUrl(), token);
    } catch (error) {
      if (isApiRequestError(error) && (error.status === 400 || error.status === 401)) await clearStoredSession(store, ref);
      throw error;
    }
    const nextRef = await storeRefreshToken(answer.refresh_token);
    applyTokens(store, answer, nextRef);
    return answer;
  })().finally(() => runningRefresh.delete(store));
  runningRefresh.set(store, renewal);
  return renewal;
}

setSessionRefresher(() => refreshSession(useAuthSessionStore));

/** Completes a device sign-in: the refresh token goes to the credential store first. */
export async function completeSignIn(answer: TokenAnswer, store: AuthSessionStore = useAuthSessionStore): Promise<void> {
  const ref = await storeRefreshToken(answer.refresh_token);
  applyTokens(store, answer, ref);
}

/** Delay of the renewal timer for an expiry, or null when there is nothing to renew. */
export function renewalDelay(expiresAt: string | null, now = Date.now()): number | null {
  const expiry = expiryTime(expiresAt);
  if (expiry === null) return null;
  return Math.max(5_000, expiry - now - 60_000);
}

/** Hooks run after a sign-out (teams and team hosts empty themselves). */
const signOutListeners = new Set<() => void>();

export function onSignedOut(listener: () => void): () => void {
  signOutListeners.add(listener);
  return () => signOutListeners.delete(listener);
}

export async function signOut(store: AuthSessionStore = useAuthSessionStore): Promise<void> {
  const { accessToken, refreshTokenRef } = store.getState();
  if (accessToken) {
    try {
      await logout(accountServiceBaseUrl(), accessToken);
    } catch {
      // Offline or refused: the local session ends anyway.
    }
  }
  await clearStoredSession(store, refreshTokenRef);
  for (const listener of [...signOutListeners]) listener();
}

/**
 * Keeps the session alive while the page runs: the restore and profile check after
 * loading and after every token change, and the renewal timer. Returns the stop function.
 */
export function startSessionLifecycle(store: AuthSessionStore = useAuthSessionStore): () => void {
  let step = 0;
  let timer: ReturnType<typeof setTimeout> | undefined;
  let legacyChecked = false;

  const restore = async () => {
    const s = store.getState();
    if (!s.hasHydrated || !isDesktop()) return;
    const mine = ++step;
    if (!legacyChecked) {
      legacyChecked = true;
      await adoptLegacyRefreshToken(store);
      if (mine !== step) return;
    }
    const current = store.getState();
    if (!current.refreshTokenRef && !current.accessToken) return;
    current.setRestoring(true);
    try {
      if (!current.accessToken || accessTokenStale(current)) {
        await refreshSession(store);
        return;
      }
      const { user } = await fetchCurrentUser(accountServiceBaseUrl(), current.accessToken);
      if (mine === step && user) store.getState().updateUser(user);
    } catch (error) {
      if (mine === step && isApiRequestError(error) && error.status === 401) {
        await clearStoredSession(store, store.getState().refreshTokenRef);
      }
    } finally {
      if (mine === step) store.getState().setRestoring(false);
    }
  };

  const arm = () => {
    clearTimeout(timer);
    timer = undefined;
    const s = store.getState();
    if (!s.hasHydrated || !s.accessToken) return;
    const delay = renewalDelay(s.accessTokenExpiresAt);
    if (delay === null) return;
    timer = setTimeout(() => {
      refreshSession(store).catch(() => {});
    }, delay);
  };

  // A start while offline leaves the session waiting; the next focus tries again.
  const onFocus = () => {
    const s = store.getState();
    if (s.hasHydrated && !s.isRestoring && s.refreshTokenRef && needsRefresh(s)) void restore();
  };

  const unsubscribe = store.subscribe((next, previous) => {
    const tokenChanged =
      next.accessToken !== previous.accessToken ||
      next.accessTokenExpiresAt !== previous.accessTokenExpiresAt ||
      next.refreshTokenRef !== previous.refreshTokenRef;
    if ((next.hasHydrated && !previous.hasHydrated) || (next.hasHydrated && tokenChanged)) {
      void restore();
      arm();
    }
  });
  if (typeof window !== 'undefined') window.addEventListener('focus', onFocus);
  if (store.getState().hasHydrated) {
    void restore();
    arm();
  }
  return () => {
    step++;
    unsubscribe();
    clearTimeout(timer);
    if (typeof window !== 'undefined') window.removeEventListener('focus', onFocus);
  };
}
