import { create } from 'zustand';
import { isDesktop, opener, testOverrides } from '../shell/bridge';
import { t } from '../shell/i18n';
import { completeSignIn } from './authSessionStore';
import {
  accountServiceBaseUrl,
  failureMessage,
  pollDeviceLogin,
  startDeviceLogin,
  type ApiResponse,
  type DeviceLoginSession,
  type TokenAnswer,
} from './cloudApi';
import { errorText } from '../shell/errorText';

export type LoginPhase = 'idle' | 'starting' | 'waiting' | 'success' | 'error';

export interface DeviceLoginState {
  open: boolean;
  phase: LoginPhase;
  error: string | null;
  session: DeviceLoginSession | null;
  browserOpened: boolean;
  polling: boolean;
}

const initial: DeviceLoginState = { open: false, phase: 'idle', error: null, session: null, browserOpened: false, polling: false };

/** The sign-in dialog's state; it outlives the dialog so polling goes on after closing it. */
export const useDeviceLoginStore = create<DeviceLoginState>()(() => ({ ...initial }));

/** Only web addresses leave the app; anything else the service sent is refused. */
export function isWebAddress(url: string): boolean {
  try {
    const parsed = new URL(url);
    return parsed.protocol === 'http:' || parsed.protocol === 'https:';
  } catch {
    return false;
  }
}

/** Opens a web address in the system browser (a plain browser window outside the app). */
export async function openExternalUrl(url: string): Promise<void> {
  if (!isWebAddress(url)) throw new Error(t('auth.openBrowserFailed'));
  if (!isDesktop()) {
    window.open(url, '_blank', 'noopener,noreferrer');
    return;
  }
  // Test runs approve the sign-in by fetching the page instead of starting a browser.
  if (testOverrides().openerFetch === true) {
    await fetch(url, { mode: 'no-cors' });
    return;
  }
  await opener.openUrl(url);
}

export type PollOutcome =
  | { kind: 'pending' }
  | { kind: 'expired' }
  | { kind: 'completed' }
  | { kind: 'incomplete' }
  | { kind: 'approved'; answer: TokenAnswer }
  | { kind: 'failed'; message: string };

/** What one poll answer means; 202, 409 and 410 are answers, other failures are errors. */
export function interpretPollAnswer(response: ApiResponse): PollOutcome {
  const { ok, status, payload } = response;
  if (!ok && status !== 202 && status !== 409 && status !== 410) {
    return { kind: 'failed', message: failureMessage(payload, status) };
  }
  if (payload.status === 'pending') return { kind: 'pending' };
  if (payload.status === 'expired') return { kind: 'expired' };
  if (payload.status === 'completed') return { kind: 'completed' };
  const { access_token, refresh_token, expires_at, user } = payload;
  if (!access_token || !refresh_token || !expires_at || !user) return { kind: 'incomplete' };
  return { kind: 'approved', answer: payload as unknown as TokenAnswer };
}

export function pollIntervalMs(session: DeviceLoginSession): number {
  const seconds = Number(session.interval_seconds);
  return Math.max(Number.isFinite(seconds) ? seconds : 0, 1) * 1000;
}

const set = (patch: Partial<DeviceLoginState>) => useDeviceLoginStore.setState(patch);

export function openLoginDialog(): void {
  if (useDeviceLoginStore.getState().phase === 'success') set({ phase: 'idle', error: null });
  set({ open: true });
}

export function closeLoginDialog(): void {
  set({ open: false });
}

let closeTimer: ReturnType<typeof setTimeout> | undefined;

export async function startLogin(): Promise<void> {
  clearTimeout(closeTimer);
  set({ phase: 'starting', error: null, browserOpened: false, session: null });
  try {
    const session = await startDeviceLogin(accountServiceBaseUrl());
    set({ session, phase: 'waiting' });
    await openExternalUrl(session.authorize_url);
    set({ browserOpened: true });
  } catch (error) {
    set({ phase: 'error', error: errorText(error, { fromObjects: true, elseEmpty: true }) || t('auth.loginFailed'), session: null });
  }
}

export async function openApprovalPage(): Promise<void> {
  const session = useDeviceLoginStore.getState().session;
  if (!session) return;
  try {
    await openExternalUrl(session.authorize_url);
    set({ browserOpened: true });
  } catch (error) {
    set({ phase: 'error', error: errorText(error, { fromObjects: true, elseEmpty: true }) || t('auth.openBrowserFailed') });
  }
}

async function pollOnce(session: DeviceLoginSession): Promise<void> {
  const state = useDeviceLoginStore.getState();
  if (state.polling || state.session !== session || state.phase !== 'waiting') return;
  set({ polling: true });
  let outcome: PollOutcome;
  try {
    outcome = interpretPollAnswer(await pollDeviceLogin(accountServiceBaseUrl(), session.session_id));
  } catch (error) {
    outcome = { kind: 'failed', message: errorText(error, { fromObjects: true, elseEmpty: true }) };
  }
  set({ polling: false });
  const now = useDeviceLoginStore.getState();
  if (now.session !== session || now.phase !== 'waiting') return;
  switch (outcome.kind) {
    case 'pending':
      return;
    case 'expired':
      set({ phase: 'error', error: t('auth.sessionExpired'), session: null });
      return;
    case 'completed':
      set({ phase: 'error', error: t('auth.sessionAlreadyUsed'), session: null });
      return;
    case 'incomplete':
      set({ phase: 'error', error: t('auth.invalidResponse'), session: null });
      return;
    case 'failed':
      set({ phase: 'error', error: outcome.message || t('auth.loginFailed'), session: null });
      return;
    case 'approved':
      try {
        await completeSignIn(outcome.answer);
      } catch (error) {
        set({ phase: 'error', error: errorText(error, { fromObjects: true, elseEmpty: true }) || t('auth.loginFailed'), session: null });
        return;
      }
      set({ phase: 'success', error: null, session: null });
      closeTimer = setTimeout(() => set({ open: false }), 800);
  }
}

/** Polls while a session is waiting: at once, every interval, and on focus or visibility changes. */
function watchPolling(): void {
  let current: DeviceLoginSession | null = null;
  let stop: (() => void) | null = null;
  useDeviceLoginStore.subscribe((state) => {
    const next = state.phase === 'waiting' ? state.session : null;
    if (next === current) return;
    stop?.();
    stop = null;
    current = next;
    if (!next) return;
    const poll = () => void pollOnce(next);
    const interval = setInterval(poll, pollIntervalMs(next));
    window.addEventListener('focus', poll);
    document.addEventListener('visibilitychange', poll);
    stop = () => {
      clearInterval(interval);
      window.removeEventListener('focus', poll);
      document.removeEventListener('visibilitychange', poll);
    };
    poll();
  });
}

if (typeof window !== 'undefined') watchPolling();

/** Back to a fresh start (tests). */
export function resetDeviceLogin(): void {
  clearTimeout(closeTimer);
  set({ ...initial });
}
