import { afterEach, describe, expect, it } from 'vitest';
import type { RunningAccountService } from '../../../tests/fixtures/account-service/server.mjs';
import {
  AUTH_STORAGE_KEY,
  avatarUrl,
  completeSignIn,
  createAuthSessionStore,
  displayName,
  LEGACY_REFRESH_TOKEN_KEY,
  needsRefresh,
  refreshSession,
  REFRESH_TOKEN_REF,
  renewalDelay,
  secondaryLine,
  sessionReady,
  signOut,
  startSessionLifecycle,
  useAuthSessionStore,
  userInitial,
} from './authSessionStore';
import { fetchCurrentUser, listTeams } from './cloudApi';
import { installKeychainBridge, pointAccountServiceAt, setUpFakeAccountService } from './testing';

let fake: RunningAccountService;
let userId: string;
let keychain: ReturnType<typeof installKeychainBridge>;

setUpFakeAccountService((service, bridge) => {
  fake = service;
  keychain = bridge;
  userId = fake.addUser({ username: 'ada', email: 'ada@example.test' }).id;
});

const paths = () => fake.requests().map((r) => `${r.method} ${r.path}`);
const until = async (check: () => boolean, ms = 3000) => {
  const end = Date.now() + ms;
  while (!check()) {
    if (Date.now() > end) throw new Error('condition not reached');
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
};

/** A signed-in store as a completed device sign-in leaves it. */
async function signIn() {
  await completeSignIn(fake.issueTokens(userId));
  fake.clearRequests();
}

describe('derived session values', () => {
  const now = Date.parse('2026-01-01T00:00:00Z');
  const at = (ms: number) => new Date(now + ms).toISOString();
  it.each([
    ['no refresh reference', { refreshTokenRef: null, accessToken: null, accessTokenExpiresAt: null }, false],
    ['no access token', { refreshTokenRef: REFRESH_TOKEN_REF, accessToken: null, accessTokenExpiresAt: at(3600_000) }, true],
    ['expiry 20 s away', { refreshTokenRef: REFRESH_TOKEN_REF, accessToken: 'a', accessTokenExpiresAt: at(20_000) }, true],
    ['expiry 30 s away', { refreshTokenRef: REFRESH_TOKEN_REF, accessToken: 'a', accessTokenExpiresAt: at(30_000) }, true],
    ['expiry 31 s away', { refreshTokenRef: REFRESH_TOKEN_REF, accessToken: 'a', accessTokenExpiresAt: at(31_000) }, false],
    ['unparseable expiry', { refreshTokenRef: REFRESH_TOKEN_REF, accessToken: 'a', accessTokenExpiresAt: 'soon' }, true],
  ])('%s → needsRefresh %s', (_, session, expected) => {
    expect(needsRefresh(session, now)).toBe(expected);
    const ready = sessionReady({ ...session, user: null, isRestoring: false, hasHydrated: true }, now);
    expect(ready).toBe(Boolean(session.accessToken) && !expected);
  });

  it.each([
    ['30 s', 30_000, 5_000],
    ['an hour', 3600_000, 59 * 60_000],
    ['already past', -10_000, 5_000],
  ])('a token expiring in %s renews after %i ms', (_, ms, delay) => {
    expect(renewalDelay(at(ms), now)).toBe(delay);
  });

  it.each([
    [{ id: '1', username: 'ada', email: 'a@x' }, 'ada', 'a@x', 'A'],
    [{ id: '1', username: '', email: 'a@x' }, 'a@x', 'a@x', 'A'],
    [{ id: '1', phone_area_code: '+86', phone_number: '1380000' }, '+86 1380000', '+86 1380000', '+'],
    [{ id: '1', phone_number: '1380000' }, '1380000', '1380000', '1'],
    [{ id: '1' }, '', '', 'V'],
  ])('user %j shows %j / %j / %j', (user, name, second, initial) => {
    expect(displayName(user)).toBe(name);
    expect(secondaryLine(user)).toBe(second);
    expect(userInitial(name)).toBe(initial);
  });

  it.each([
    ['https://img/a.png', 'u 1', 'https://img/a.png?vorla_avatar=u%201'],
    ['https://img/a.png?s=2', 'u', 'https://img/a.png?s=2&vorla_avatar=u'],
    ['  ', 'u', null],
  ])('avatar of %j', (picture, id, expected) => {
    expect(avatarUrl(picture, id)).toBe(expected);
  });
});

describe('stored session', () => {
  it('keeps only the user and the reference in local storage; the token goes to the credential store', async () => {
    const tokens = fake.issueTokens(userId);
    await completeSignIn(tokens);
    const stored = JSON.parse(localStorage.getItem(AUTH_STORAGE_KEY)!);
    expect(stored.version).toBe(4);
    expect(Object.keys(stored.state).sort()).toEqual(['refreshTokenRef', 'user']);
    expect(stored.state.refreshTokenRef).toBe(REFRESH_TOKEN_REF);
    expect(keychain.secrets.get(REFRESH_TOKEN_REF)).toBe(tokens.refresh_token);
    expect(localStorage.getItem(AUTH_STORAGE_KEY)).not.toContain(tokens.access_token);
    expect(keychain.bridge.calls.find((c) => c.cmd === 'keychain_upsert_secret')?.args.payload).toMatchObject({
      id: REFRESH_TOKEN_REF,
      label: REFRESH_TOKEN_REF,
      kind: 'PASSWORD',
    });
  });

  it.each([
    ['an older version', 3],
    ['the current version', 4],
  ])('loading %s drops a stored access token and rewrites the account centre picture', (_, version) => {
    localStorage.setItem(
      AUTH_STORAGE_KEY,
      JSON.stringify({
        version,
        state: {
          user: { id: 'u', username: 'x', picture: ' http://account.vorla.net/p.png ' },
          accessToken: 'old-access',
          accessTokenExpiresAt: '2099-01-01T00:00:00Z',
          refreshTokenRef: REFRESH_TOKEN_REF,
        },
      }),
    );
    const store = createAuthSessionStore();
    const s = store.getState();
    expect(s.hasHydrated).toBe(true);
    expect(s.accessToken).toBeNull();
    expect(s.accessTokenExpiresAt).toBeNull();
    expect(s.refreshTokenRef).toBe(REFRESH_TOKEN_REF);
    expect(s.user?.picture).toBe('https://account.vorla.net/p.png');
  });
});

describe('refreshSession', () => {
  it('a blank stored token ends the session with "Session expired" and sends nothing', async () => {
    await signIn();
    keychain.secrets.set(REFRESH_TOKEN_REF, '   ');
    await expect(refreshSession()).rejects.toMatchObject({ message: 'Session expired', status: 401 });
    expect(paths()).toEqual([]);
    expect(useAuthSessionStore.getState().user).toBeNull();
    expect(keychain.secrets.has(REFRESH_TOKEN_REF)).toBe(false);
  });

  it.each([
    [400, false],
    [401, false],
    [503, true],
  ])('an exchange answered %i keeps the user: %s', async (status, kept) => {
    await signIn();
    fake.failNextRefresh(status);
    await expect(refreshSession()).rejects.toMatchObject({ status });
    expect(useAuthSessionStore.getState().user !== null).toBe(kept);
    expect(keychain.secrets.has(REFRESH_TOKEN_REF)).toBe(kept);
  });

  it('rotates both tokens', async () => {
    await signIn();
    const before = keychain.secrets.get(REFRESH_TOKEN_REF);
    const answer = await refreshSession();
    expect(useAuthSessionStore.getState().accessToken).toBe(answer.access_token);
    expect(keychain.secrets.get(REFRESH_TOKEN_REF)).toBe(answer.refresh_token);
    expect(answer.refresh_token).not.toBe(before);
  });

  it('two requests that get 401 together cause one exchange and two repeats', async () => {
    await signIn();
    const stale = useAuthSessionStore.getState().accessToken!;
    fake.expireAccessTokens();
    const [teams, me] = await Promise.all([listTeams(fake.url, stale), fetchCurrentUser(fake.url, stale)]);
    expect(teams.teams).toEqual([]);
    expect(me.user.username).toBe('ada');
    expect(fake.requests({ path: '/api/v1/auth/refresh' })).toHaveLength(1);
    expect(fake.requests({ method: 'GET' }).map((r) => r.status)).toEqual([401, 401, 200, 200]);
  });
});

describe('restore and sign-out', () => {
  let stop: (() => void) | undefined;
  afterEach(() => stop?.());

  it('at start with a stored reference the first request is the exchange, then the profile', async () => {
    await signIn();
    useAuthSessionStore.setState({ accessToken: null, accessTokenExpiresAt: null });
    fake.clearRequests();
    stop = startSessionLifecycle();
    await until(() => paths().includes('GET /api/v1/me') && !useAuthSessionStore.getState().isRestoring);
    expect(paths()).toEqual(['POST /api/v1/auth/refresh', 'GET /api/v1/me']);
    expect(sessionReady(useAuthSessionStore.getState())).toBe(true);
  });

  it('a profile check answered 401 whose renewal is refused signs out', async () => {
    await signIn();
    fake.forceAnswer('GET /api/v1/me', 401, { error: 'gone' });
    fake.failNextRefresh(401);
    stop = startSessionLifecycle();
    await until(() => useAuthSessionStore.getState().user === null);
    expect(keychain.secrets.has(REFRESH_TOKEN_REF)).toBe(false);
  });

  it('a start while the service is down keeps the user and the reference', async () => {
    await signIn();
    useAuthSessionStore.setState({ accessToken: null, accessTokenExpiresAt: null });
    pointAccountServiceAt('http://127.0.0.1:1');
    stop = startSessionLifecycle();
    await until(() => !useAuthSessionStore.getState().isRestoring);
    const s = useAuthSessionStore.getState();
    expect(s.user?.username).toBe('ada');
    expect(s.refreshTokenRef).toBe(REFRESH_TOKEN_REF);
  });

  it('moves a refresh token left in local storage into the credential store', async () => {
    const tokens = fake.issueTokens(userId);
    localStorage.setItem(LEGACY_REFRESH_TOKEN_KEY, tokens.refresh_token);
    stop = startSessionLifecycle();
    await until(() => paths().includes('GET /api/v1/me') && !useAuthSessionStore.getState().isRestoring);
    expect(localStorage.getItem(LEGACY_REFRESH_TOKEN_KEY)).toBeNull();
    expect(paths()[0]).toBe('POST /api/v1/auth/refresh');
  });

  it('signing out while offline still clears the session and the stored token', async () => {
    await signIn();
    pointAccountServiceAt('http://127.0.0.1:1');
    await signOut();
    expect(useAuthSessionStore.getState()).toMatchObject({ user: null, accessToken: null, refreshTokenRef: null });
    expect(keychain.secrets.size).toBe(0);
  });

  it('signing out revokes the session on the service', async () => {
    await signIn();
    await signOut();
    expect(fake.requests().map((r) => [r.path, r.authorized])).toEqual([['/api/v1/auth/logout', true]]);
  });
});
