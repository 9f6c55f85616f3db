// @vitest-environment node
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { startAccountService, type RunningAccountService } from '../../../tests/fixtures/account-service/server.mjs';
import {
  ACCOUNT_SERVICE_BASE_URL,
  ApiRequestError,
  buildHeaders,
  clearCloudApiCaches,
  connectionLogQuery,
  createTeamInvitation,
  exchangeRefreshToken,
  fetchCurrentUser,
  getSyncCollections,
  listConnectionLogs,
  listTeams,
  publicRequest,
  resolveApiBaseUrl,
  setAccountRequestLimit,
  setSessionRefresher,
  teamInvitationLink,
} from './cloudApi';

let fake: RunningAccountService;
let userId: string;

beforeAll(async () => {
  fake = await startAccountService();
});
afterAll(() => fake.stop());
beforeEach(() => {
  fake.reset();
  clearCloudApiCaches();
  userId = fake.addUser({ username: 'ada', email: 'ada@example.test' }).id;
});
afterEach(() => setSessionRefresher(null));

const count = (method: string, path: string) => fake.requests({ method, path }).length;

describe('base address', () => {
  it.each([
    [undefined, ACCOUNT_SERVICE_BASE_URL],
    ['', ACCOUNT_SERVICE_BASE_URL],
    ['   ', ACCOUNT_SERVICE_BASE_URL],
    ['https://a.example//', 'https://a.example'],
    ['  https://a.example/v/  ', 'https://a.example/v'],
  ])('%j resolves to %s', (base, expected) => {
    expect(resolveApiBaseUrl(base)).toBe(expected);
  });

  it('builds the invitation link from the resolved base and the encoded id', () => {
    expect(teamInvitationLink('https://a.example/', 'inv 1/2')).toBe('https://a.example/invite/inv%201%2F2');
  });
});

describe('headers', () => {
  it.each([
    [undefined, null, { 'Content-Type': 'application/json' }],
    [undefined, 'tok', { 'Content-Type': 'application/json', Authorization: 'Bearer tok' }],
    [{ 'content-type': 'text/plain' }, null, { 'content-type': 'text/plain' }],
    [{ Accept: 'text/event-stream' }, 't', { Accept: 'text/event-stream', 'Content-Type': 'application/json', Authorization: 'Bearer t' }],
  ])('caller %j with token %j', (given, token, expected) => {
    expect(buildHeaders(given, token)).toEqual(expected);
  });

  it('sends Content-Type on a GET without body and the bearer token only when given', async () => {
    const tokens = fake.issueTokens(userId);
    await fetchCurrentUser(fake.url, tokens.access_token);
    await publicRequest(fake.url, { method: 'POST', path: '/api/v1/auth/software/start', body: { device_name: 'x' } });
    expect(fake.requests().map((r) => [r.method, r.path, r.contentType, r.authorized])).toEqual([
      ['GET', '/api/v1/me', 'application/json', true],
      ['POST', '/api/v1/auth/software/start', 'application/json', false],
    ]);
  });
});

describe('renewal on 401', () => {
  function installRefresher(shared: boolean) {
    let running: Promise<{ access_token: string }> | null = null;
    setSessionRefresher(() => {
      if (shared && running) return running;
      running = exchangeRefreshToken(fake.url, current.refresh_token).then((answer) => {
        current = answer;
        return answer;
      });
      return running.finally(() => {
        running = null;
      });
    });
  }
  let current: { access_token: string; refresh_token: string };

  it('two concurrent 401s share one renewal and are both repeated with the new token', async () => {
    current = fake.issueTokens(userId);
    installRefresher(true);
    fake.expireAccessTokens();
    const stale = current.access_token;
    const [a, b] = await Promise.all([listTeams(fake.url, stale), listConnectionLogs(fake.url, stale, { pageSize: 200 })]);
    expect(a.teams).toEqual([]);
    expect(b.logs).toEqual([]);
    expect(count('POST', '/api/v1/auth/refresh')).toBe(1);
    expect(
      fake
        .requests()
        .filter((r) => r.method === 'GET')
        .map((r) => r.status),
    ).toEqual([401, 401, 200, 200]);
  });

  it.each([
    [{ error: 'token revoked' }, 'token revoked'],
    [undefined, 'Request failed with status 401'],
  ])('a repeat answered 401 again (%j) fails with %s and no second renewal', async (body, message) => {
    current = fake.issueTokens(userId);
    installRefresher(false);
    fake.forceAnswer('GET /api/v1/teams', 401, { error: 'first' });
    fake.forceAnswer('GET /api/v1/teams', 401, body);
    const failure = await listTeams(fake.url, current.access_token).catch((error) => error);
    expect(failure).toBeInstanceOf(ApiRequestError);
    expect(failure).toMatchObject({ name: 'ApiRequestError', message, status: 401 });
    expect(count('POST', '/api/v1/auth/refresh')).toBe(1);
    expect(count('GET', '/api/v1/teams')).toBe(2);
  });

  it('a 401 to a request without a token is final', async () => {
    installRefresher(false);
    fake.forceAnswer('POST /api/v1/auth/software/start', 401, { error: 'nope' });
    await expect(publicRequest(fake.url, { method: 'POST', path: '/api/v1/auth/software/start', body: {} })).rejects.toMatchObject({
      message: 'nope',
      status: 401,
    });
    expect(count('POST', '/api/v1/auth/refresh')).toBe(0);
  });
});

describe('failures', () => {
  it.each([
    [500, undefined, 'Request failed with status 500'],
    [503, { error: '' }, 'Request failed with status 503'],
    [403, { error: 'You may not' }, 'You may not'],
  ])('status %i with body %j reads as %s', async (status, body, message) => {
    const { access_token } = fake.issueTokens(userId);
    fake.forceAnswer('GET /api/v1/teams', status, body);
    await expect(listTeams(fake.url, access_token)).rejects.toMatchObject({ message, status });
  });

  it.each([
    ['a team list', 'GET /api/v1/teams', (token: string) => listTeams(fake.url, token)],
    ['the sync collections', 'GET /api/v1/sync/collections', (token: string) => getSyncCollections(fake.url, token)],
    [
      'an invitation',
      'POST /api/v1/teams/t1/invitations',
      (token: string) => createTeamInvitation(fake.url, token, 't1', { role: 'member', username: 'bob' }),
    ],
    ['a token renewal', 'POST /api/v1/auth/refresh', () => exchangeRefreshToken(fake.url, 'refresh')],
  ])('a service that never answers %s fails with a clear text past the limit', async (_name, route, call) => {
    const { access_token } = fake.issueTokens(userId);
    const release = fake.holdAnswers(route);
    const previous = setAccountRequestLimit(200);
    try {
      await expect(call(access_token)).rejects.toMatchObject({ message: 'The account service did not answer in time.' });
    } finally {
      setAccountRequestLimit(previous);
      release();
    }
  });

  it("the caller's own abort still ends a request", async () => {
    const { access_token } = fake.issueTokens(userId);
    const release = fake.holdAnswers('GET /api/v1/auth/me');
    const controller = new AbortController();
    const request = publicRequest(fake.url, {
      method: 'GET',
      path: '/api/v1/auth/me',
      headers: { Authorization: `Bearer ${access_token}` },
      signal: controller.signal,
    });
    controller.abort();
    const failure = await request.catch((error) => error);
    release();
    expect(failure).not.toBeInstanceOf(ApiRequestError);
    expect(failure.name).toBe('AbortError');
  });

  it('a network failure passes the platform error without a status', async () => {
    const failure = await listTeams('http://127.0.0.1:1', 'tok').catch((error) => error);
    expect(failure).not.toBeInstanceOf(ApiRequestError);
    expect(failure.status).toBeUndefined();
  });
});

describe('GET cache', () => {
  it('shares one request per token within a second; another token asks again', async () => {
    const first = fake.issueTokens(userId).access_token;
    const second = fake.issueTokens(userId).access_token;
    await Promise.all([listTeams(fake.url, first), listTeams(fake.url, first)]);
    await listTeams(fake.url, first);
    await listTeams(fake.url, second);
    expect(count('GET', '/api/v1/teams')).toBe(2);
  });

  it('does not keep a failure: the next caller asks at once', async () => {
    const { access_token } = fake.issueTokens(userId);
    fake.forceAnswer('GET /api/v1/teams', 500, { error: 'down' });
    await expect(listTeams(fake.url, access_token)).rejects.toThrow('down');
    await expect(listTeams(fake.url, access_token)).resolves.toEqual({ teams: [] });
    expect(count('GET', '/api/v1/teams')).toBe(2);
  });

  it('keeps no sync collections value, only the request in flight', async () => {
    const { access_token } = fake.issueTokens(userId);
    await Promise.all([getSyncCollections(fake.url, access_token), getSyncCollections(fake.url, access_token)]);
    await getSyncCollections(fake.url, access_token);
    expect(count('GET', '/api/v1/sync/collections')).toBe(2);
  });
});

describe('request forms', () => {
  it.each([
    [{ pageSize: 200 }, '?page_size=200'],
    [{ page: 0, pageSize: 200, limit: 0 }, '?page_size=200'],
    [{ teamId: 't 1', page: 3, pageSize: 50, limit: 5 }, '?team_id=t%201&page=3&page_size=50&limit=5'],
  ])('log query %j → %s', (query, expected) => {
    expect(connectionLogQuery(query)).toBe(expected);
  });

  it.each([
    [
      { role: 'member', username: '  bob  ', email: 'b@x.test' },
      { role: 'member', username: 'bob' },
    ],
    [
      { role: 'admin', username: '   ', email: ' b@x.test ' },
      { role: 'admin', email: 'b@x.test' },
    ],
  ])('invitation %j sends %j', async (invitee, body) => {
    const { access_token } = fake.issueTokens(userId);
    const teamId = fake.addTeam({ name: 'Ops', owner: userId });
    await createTeamInvitation(fake.url, access_token, teamId, invitee);
    expect(fake.requests({ method: 'POST' }).at(-1)?.body).toEqual(body);
  });
});
