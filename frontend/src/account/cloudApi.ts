import { testOverrides } from '../shell/bridge';
import { t } from '../shell/i18n';

/** The account service. Test runs may point the page at a local fake instead. */
export const ACCOUNT_SERVICE_BASE_URL = 'https://api.vorla.net';

/** The fixed base address, or the test run's fake when the shell handed one over. */
export function accountServiceBaseUrl(): string {
  const override = testOverrides().accountBaseUrl;
  return typeof override === 'string' && override.trim() ? override : ACCOUNT_SERVICE_BASE_URL;
}

function stripTrailingSlashes(base: string): string {
  return base.replace(/\/+$/, '');
}

/** A given base trimmed and without trailing slashes; an empty one falls back to the service. */
export function resolveApiBaseUrl(base?: string | null): string {
  const trimmed = (base ?? '').trim();
  return stripTrailingSlashes(trimmed ? trimmed : accountServiceBaseUrl().trim());
}

export class ApiRequestError extends Error {
  readonly status: number;
  constructor(message: string, status: number) {
    super(message);
    this.name = 'ApiRequestError';
    this.status = status;
  }
}

export function isApiRequestError(error: unknown): error is ApiRequestError {
  return error instanceof ApiRequestError;
}

export interface ApiResponse<T = Record<string, unknown>> {
  ok: boolean;
  status: number;
  payload: T;
}

/** The service's `error` text, else the status line. */
export function failureMessage(payload: unknown, status: number): string {
  const error = payload !== null && typeof payload === 'object' ? (payload as { error?: unknown }).error : undefined;
  return typeof error === 'string' && error !== '' ? error : `Request failed with status ${status}`;
}

export interface RenewedSession {
  access_token: string;
}

type Refresher = () => Promise<RenewedSession>;

let refresher: Refresher | null = null;

/** The session renewal that a 401 answer runs (installed by the sign-in session). */
export function setSessionRefresher(next: Refresher | null): void {
  refresher = next;
}

function renewSession(): Promise<RenewedSession> {
  if (!refresher) return Promise.reject(new ApiRequestError('Session expired', 401));
  return refresher();
}

export interface RequestSpec {
  method: string;
  path: string;
  body?: unknown;
  headers?: Record<string, string>;
  signal?: AbortSignal;
}

/** The caller's headers, Content-Type unless set, and the bearer token when given. */
export function buildHeaders(headers: Record<string, string> | undefined, token: string | null | undefined): Record<string, string> {
  const result: Record<string, string> = { ...(headers ?? {}) };
  if (!Object.keys(result).some((name) => name.toLowerCase() === 'content-type')) result['Content-Type'] = 'application/json';
  if (token) result.Authorization = `Bearer ${token}`;
  return result;
}

function send(base: string, spec: RequestSpec, token: string | null): Promise<Response> {
  return fetch(resolveApiBaseUrl(base) + spec.path, {
    method: spec.method,
    headers: buildHeaders(spec.headers, token),
    body: spec.body === undefined ? undefined : JSON.stringify(spec.body),
    signal: spec.signal,
  });
}

/** How long one request (its answer and body) may take; a stalled service then fails. */
let requestLimitMs = 30_000;

/** Tests shorten the limit; returns the previous one. */
export function setAccountRequestLimit(ms: number): number {
  const previous = requestLimitMs;
  requestLimitMs = ms;
  return previous;
}

/**
 * Runs `request` with the time limit: past it the request is aborted and fails with a clear
 * text. The caller's own signal still aborts it as before.
 */
async function withRequestLimit<T>(spec: RequestSpec, request: (spec: RequestSpec) => Promise<T>): Promise<T> {
  const controller = new AbortController();
  const callerSignal = spec.signal;
  const forward = () => controller.abort(callerSignal?.reason);
  if (callerSignal?.aborted) forward();
  else callerSignal?.addEventListener('abort', forward, { once: true });
  let timedOut = false;
  const timer = setTimeout(() => {
    timedOut = true;
    controller.abort();
  }, requestLimitMs);
  try {
    return await request({ ...spec, signal: controller.signal });
  } catch (error) {
    if (timedOut) throw new ApiRequestError(t('auth.requestTimeout'), 0);
    throw error;
  } finally {
    clearTimeout(timer);
    callerSignal?.removeEventListener('abort', forward);
  }
}

async function readResponse(response: Response): Promise<ApiResponse> {
  let payload: Record<string, unknown> = {};
  try {
    const text = await response.text();
    const parsed: unknown = text ? JSON.parse(text) : {};
    if (parsed !== null && typeof parsed === 'object') payload = parsed as Record<string, unknown>;
  } catch {
    payload = {};
  }
  return { ok: response.ok, status: response.status, payload };
}

/** One send; on a 401 with a token, one shared renewal and one repeat with the new token. */
async function sendWithRenewal(base: string, spec: RequestSpec, token: string | null): Promise<Response> {
  const first = await send(base, spec, token);
  if (first.status !== 401 || !token) return first;
  await first.body?.cancel().catch(() => {});
  const renewed = await renewSession();
  return send(base, spec, renewed.access_token);
}

function judge<T>(answer: ApiResponse): T {
  if (!answer.ok) throw new ApiRequestError(failureMessage(answer.payload, answer.status), answer.status);
  return answer.payload as T;
}

export async function publicRequest<T = Record<string, unknown>>(base: string, spec: RequestSpec): Promise<T> {
  return judge<T>(await publicRequestRaw(base, spec));
}

export function publicRequestRaw(base: string, spec: RequestSpec): Promise<ApiResponse> {
  return withRequestLimit(spec, async (limited) => readResponse(await send(base, limited, null)));
}

export async function authorizedRequest<T = Record<string, unknown>>(base: string, spec: RequestSpec, token: string): Promise<T> {
  return judge<T>(await withRequestLimit(spec, async (limited) => readResponse(await sendWithRenewal(base, limited, token))));
}

/** The raw answer for streamed bodies; the caller judges the status. */
export function authorizedFetch(base: string, spec: RequestSpec, token: string): Promise<Response> {
  return sendWithRenewal(base, spec, token);
}

interface CachedValue {
  value: unknown;
  expiresAt: number;
}

const getCache = new Map<string, CachedValue>();
const getInFlight = new Map<string, Promise<unknown>>();
const sharedInFlight = new Map<string, Promise<unknown>>();

export function clearCloudApiCaches(): void {
  getCache.clear();
  getInFlight.clear();
  sharedInFlight.clear();
}

/** A GET kept for `ttlMs`; callers that overlap share one request. Failures are not kept. */
export function cachedGet<T>(base: string, path: string, token: string, ttlMs = 1000): Promise<T> {
  const key = `${resolveApiBaseUrl(base)}:${path}:${token}`;
  const hit = getCache.get(key);
  if (hit && hit.expiresAt > Date.now()) return Promise.resolve(hit.value as T);
  const pending = getInFlight.get(key);
  if (pending) return pending as Promise<T>;
  const request = authorizedRequest<T>(base, { method: 'GET', path }, token)
    .then((value) => {
      getCache.set(key, { value, expiresAt: Date.now() + ttlMs });
      return value;
    })
    .finally(() => getInFlight.delete(key));
  getInFlight.set(key, request);
  return request;
}

function sharedWhileInFlight<T>(key: string, start: () => Promise<T>): Promise<T> {
  const pending = sharedInFlight.get(key);
  if (pending) return pending as Promise<T>;
  const request = start().finally(() => sharedInFlight.delete(key));
  sharedInFlight.set(key, request);
  return request;
}

const segment = encodeURIComponent;

// ---- records

export interface CloudUser {
  id: string;
  username?: string;
  email?: string;
  phone_area_code?: string;
  phone_number?: string;
  picture?: string;
}

export interface DeviceLoginSession {
  session_id: string;
  authorize_url: string;
  expires_at: string;
  interval_seconds: number;
}

export interface DevicePollAnswer {
  status?: string;
  access_token?: string;
  refresh_token?: string;
  expires_at?: string;
  user?: CloudUser;
  error?: string;
}

export interface TokenAnswer {
  access_token: string;
  refresh_token: string;
  expires_at: string;
  user: CloudUser;
}

export interface Team {
  id: string;
  name: string;
  role: string;
  member_count: number;
  can_write?: boolean;
  can_view_connection_logs?: boolean;
}

export interface TeamMember {
  user_id: string;
  username?: string;
  email?: string;
  picture?: string;
  role: string;
}

export interface SentInvitation {
  id: string;
  invited_email: string;
  role: string;
  invited_by_name?: string;
  invited_by_user_id?: string;
  status: string;
  created_at: string;
}

export interface IncomingInvitation {
  id: string;
  team_name: string;
  role: string;
  invited_by_name?: string;
  invited_by_user_id?: string;
}

/** One log record; the same members locally and in the account service's list. */
export interface ConnectionLogEntry {
  id: string;
  user_id: string;
  username: string;
  email: string;
  picture?: string;
  team_id?: string;
  team_name?: string;
  action: string;
  session_type: string;
  connection_name: string;
  connection_host: string;
  connection_port: number;
  connection_username: string;
  device_name: string;
  client_ip?: string;
  location_label?: string;
  repeat_count: number;
  created_at: string;
  last_seen_at?: string;
}

export interface ConnectionLogPost {
  team_id?: string;
  action: string;
  session_type: string;
  connection_name: string;
  connection_host: string;
  connection_port: number;
  connection_username: string;
  device_name: string;
}

export interface ConnectionLogPage {
  logs: ConnectionLogEntry[];
  total: number;
}

export interface SyncCollections {
  connections: Record<string, unknown>[];
  snippets: Record<string, unknown>[];
  keychain_entries: Record<string, unknown>[];
  port_forwarding_rules: Record<string, unknown>[];
  connections_updated_at?: string;
  snippets_updated_at?: string;
  keychain_updated_at?: string;
  port_forwarding_rules_updated_at?: string;
}

export interface LogQuery {
  teamId?: string;
  page?: number;
  pageSize: number;
  limit?: number;
}

/** team_id, page (unless 0), page_size, limit (unless 0), in that order. */
export function connectionLogQuery({ teamId, page, pageSize, limit }: LogQuery): string {
  const parts: string[] = [];
  if (teamId) parts.push(`team_id=${segment(teamId)}`);
  if (page) parts.push(`page=${page}`);
  parts.push(`page_size=${pageSize}`);
  if (limit) parts.push(`limit=${limit}`);
  return parts.length ? `?${parts.join('&')}` : '';
}

/** Only one of the two identities is sent: the user name when given, else the e-mail. */
export function invitationBody(role: string, username: string | undefined, email: string | undefined): Record<string, string> {
  const name = (username ?? '').trim();
  return name ? { role, username: name } : { role, email: (email ?? '').trim() };
}

// ---- operations

export const DEVICE_NAME = 'Vorla Desktop';
export const AI_MODELS_TTL_MS = 30_000;

export function startDeviceLogin(base: string): Promise<DeviceLoginSession> {
  return publicRequest(base, { method: 'POST', path: '/api/v1/auth/software/start', body: { device_name: DEVICE_NAME } });
}

export function pollDeviceLogin(base: string, sessionId: string): Promise<ApiResponse> {
  return publicRequestRaw(base, { method: 'POST', path: '/api/v1/auth/software/poll', body: { session_id: sessionId } });
}

export function exchangeRefreshToken(base: string, refreshToken: string): Promise<TokenAnswer> {
  return publicRequest(base, { method: 'POST', path: '/api/v1/auth/refresh', body: { refresh_token: refreshToken } });
}

export async function logout(base: string, token: string): Promise<void> {
  await authorizedRequest(base, { method: 'POST', path: '/api/v1/auth/logout' }, token);
}

export function fetchCurrentUser(base: string, token: string): Promise<{ user: CloudUser }> {
  return cachedGet(base, '/api/v1/me', token);
}

export function listTeams(base: string, token: string): Promise<{ teams: Team[] }> {
  return cachedGet(base, '/api/v1/teams', token);
}

export function createTeam(base: string, token: string, name: string): Promise<Team> {
  return authorizedRequest(base, { method: 'POST', path: '/api/v1/teams', body: { name } }, token);
}

export async function deleteTeam(base: string, token: string, teamId: string): Promise<void> {
  await authorizedRequest(base, { method: 'DELETE', path: `/api/v1/teams/${segment(teamId)}` }, token);
}

export async function leaveTeam(base: string, token: string, teamId: string): Promise<void> {
  await authorizedRequest(base, { method: 'POST', path: `/api/v1/teams/${segment(teamId)}/leave` }, token);
}

export async function transferTeamOwnership(base: string, token: string, teamId: string, email: string): Promise<void> {
  await authorizedRequest(base, { method: 'POST', path: `/api/v1/teams/${segment(teamId)}/transfer-ownership`, body: { email } }, token);
}

export function listTeamMembers(base: string, token: string, teamId: string): Promise<{ members: TeamMember[] }> {
  return cachedGet(base, `/api/v1/teams/${segment(teamId)}/members`, token);
}

export function updateTeamMember(base: string, token: string, teamId: string, userId: string, role: string): Promise<TeamMember> {
  return authorizedRequest(
    base,
    { method: 'PATCH', path: `/api/v1/teams/${segment(teamId)}/members/${segment(userId)}`, body: { role } },
    token,
  );
}

export async function removeTeamMember(base: string, token: string, teamId: string, userId: string): Promise<void> {
  await authorizedRequest(base, { method: 'DELETE', path: `/api/v1/teams/${segment(teamId)}/members/${segment(userId)}` }, token);
}

export function listTeamInvitations(base: string, token: string, teamId: string): Promise<{ invitations: SentInvitation[] }> {
  return cachedGet(base, `/api/v1/teams/${segment(teamId)}/invitations`, token);
}

export function createTeamInvitation(
  base: string,
  token: string,
  teamId: string,
  invitee: { role: string; username?: string; email?: string },
): Promise<SentInvitation> {
  return authorizedRequest(
    base,
    {
      method: 'POST',
      path: `/api/v1/teams/${segment(teamId)}/invitations`,
      body: invitationBody(invitee.role, invitee.username, invitee.email),
    },
    token,
  );
}

export async function revokeTeamInvitation(base: string, token: string, teamId: string, invitationId: string): Promise<void> {
  await authorizedRequest(base, { method: 'DELETE', path: `/api/v1/teams/${segment(teamId)}/invitations/${segment(invitationId)}` }, token);
}

export function listIncomingInvitations(base: string, token: string): Promise<{ invitations: IncomingInvitation[] }> {
  return cachedGet(base, '/api/v1/team-invitations', token);
}

export function acceptInvitation(base: string, token: string, invitationId: string): Promise<Team> {
  return authorizedRequest(base, { method: 'POST', path: `/api/v1/team-invitations/${segment(invitationId)}/accept` }, token);
}

export async function declineInvitation(base: string, token: string, invitationId: string): Promise<void> {
  await authorizedRequest(base, { method: 'POST', path: `/api/v1/team-invitations/${segment(invitationId)}/decline` }, token);
}

export function getTeamConnections(base: string, token: string, teamId: string): Promise<{ connections: Record<string, unknown>[] }> {
  return cachedGet(base, `/api/v1/teams/${segment(teamId)}/connections`, token);
}

export function putTeamConnections(
  base: string,
  token: string,
  teamId: string,
  connections: Record<string, unknown>[],
  signal?: AbortSignal,
): Promise<{ connections: Record<string, unknown>[] }> {
  return authorizedRequest(
    base,
    { method: 'PUT', path: `/api/v1/teams/${segment(teamId)}/connections`, body: { connections }, signal },
    token,
  );
}

export function listConnectionLogs(base: string, token: string, query: LogQuery): Promise<ConnectionLogPage> {
  return cachedGet(base, `/api/v1/connection-logs${connectionLogQuery(query)}`, token);
}

export async function postConnectionLog(base: string, token: string, entry: ConnectionLogPost): Promise<void> {
  await authorizedRequest(base, { method: 'POST', path: '/api/v1/connection-logs', body: entry }, token);
}

/** Overlapping callers share the request in flight; nothing is kept afterwards. */
export function getSyncCollections(base: string, token: string): Promise<SyncCollections> {
  return sharedWhileInFlight(`${base}:${token}:sync-collections:user`, () =>
    authorizedRequest<SyncCollections>(base, { method: 'GET', path: '/api/v1/sync/collections?scope=user' }, token),
  );
}

export function putSyncCollections(
  base: string,
  token: string,
  collections: Omit<SyncCollections, `${string}_updated_at`>,
): Promise<unknown> {
  return authorizedRequest(base, { method: 'PUT', path: '/api/v1/sync/collections', body: { scope: 'user', ...collections } }, token);
}

/** The vault-key request itself; the keychain keeps the 60-second cache. */
export async function requestVaultKey(base: string, token: string): Promise<string> {
  const answer = await authorizedRequest<{ key?: unknown }>(base, { method: 'GET', path: '/api/v1/sync/vault-key' }, token);
  return typeof answer.key === 'string' ? answer.key : '';
}

export function listAiModels<T = Record<string, unknown>>(base: string, token: string): Promise<T> {
  return cachedGet<T>(base, '/api/v1/ai/models', token, AI_MODELS_TTL_MS);
}

/** The chat stream's raw answer; the caller reads the event stream and judges the status. */
export function openAiChatStream(base: string, token: string, body: unknown, signal?: AbortSignal): Promise<Response> {
  return authorizedFetch(
    base,
    { method: 'POST', path: '/api/v1/ai/chat/stream', body, headers: { Accept: 'text/event-stream' }, signal },
    token,
  );
}

/** The page a member copies for an invitee; no request. */
export function teamInvitationLink(base: string, invitationId: string): string {
  return `${resolveApiBaseUrl(base)}/invite/${segment(invitationId)}`;
}
