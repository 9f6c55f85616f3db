import { create } from 'zustand';
import { persist, type StateStorage } from 'zustand/middleware';
import { useAuthSessionStore } from '../account/authSessionStore';
import type { ConnectionLogEntry } from '../account/cloudApi';
import { recordList, stateRecord, typedMembers, withIds, type MemberType } from '../shell/shapes';
import { persistOptions, type LossReporter } from '../shell/storage';

export const LOCAL_CONNECTION_LOGS_KEY = 'vorla-local-connection-logs';
export const LOCAL_CONNECTION_LOGS_VERSION = 1;

/** Repeats of one connection this close together count as one entry. */
export const FOLD_WINDOW_MS = 600_000;
/** Every store shares the page's storage quota; an unbounded log would stop the others from saving. */
export const LOCAL_LOG_LIMIT = 5000;

export type ConnectionLogAction = 'connected' | 'created' | 'updated' | 'deleted';

// One log record: the same members locally and in the account service's list.
export type { ConnectionLogEntry };

/** What a caller reports; the members the service also receives. */
export interface ConnectionLogEvent {
  team_id?: string;
  action?: string;
  session_type?: string;
  connection_name: string;
  connection_host: string;
  connection_port: number;
  connection_username: string;
  device_name?: string;
}

export interface ConnectionLogUser {
  id: string;
  username?: string;
  email?: string;
  picture?: string;
}

export const LOCAL_USER_ID = 'local-user';

/** This computer's operating system, from the user-agent text. */
export function localDeviceName(userAgent: string = typeof navigator === 'undefined' ? '' : navigator.userAgent): string {
  const ua = userAgent.toLowerCase();
  if (ua.includes('android')) return 'Android';
  if (ua.includes('iphone') || ua.includes('ipad') || ua.includes('ipod')) return 'iOS';
  if (ua.includes('mac')) return 'macOS';
  if (ua.includes('win')) return 'Windows';
  if (ua.includes('linux')) return 'Linux';
  return 'Unknown';
}

export function buildLogEntry(
  event: ConnectionLogEvent & { team_name?: string },
  user: ConnectionLogUser | null | undefined,
  now: number = Date.now(),
  id: string = crypto.randomUUID(),
): ConnectionLogEntry {
  const entry: ConnectionLogEntry = {
    id,
    user_id: user?.id ?? LOCAL_USER_ID,
    username: user?.username ?? '',
    email: user?.email ?? '',
    action: event.action ?? 'connected',
    session_type: event.session_type ?? 'ssh',
    connection_name: event.connection_name,
    connection_host: event.connection_host,
    connection_port: event.connection_port,
    connection_username: event.connection_username,
    device_name: event.device_name || 'Unknown',
    repeat_count: 1,
    created_at: new Date(Math.max(0, now)).toISOString(),
  };
  if (user?.picture) entry.picture = user.picture;
  if (event.team_id) entry.team_id = event.team_id;
  if (event.team_name) entry.team_name = event.team_name;
  return entry;
}

const orEmpty = (value: string | undefined) => value ?? '';

function foldsInto(existing: ConnectionLogEntry, entry: ConnectionLogEntry): boolean {
  if (existing.action !== 'connected' || entry.action !== 'connected') return false;
  if (
    existing.session_type !== entry.session_type ||
    orEmpty(existing.team_id) !== orEmpty(entry.team_id) ||
    existing.user_id !== entry.user_id ||
    existing.connection_host !== entry.connection_host ||
    existing.connection_port !== entry.connection_port ||
    existing.connection_username !== entry.connection_username ||
    orEmpty(existing.device_name) !== orEmpty(entry.device_name)
  ) {
    return false;
  }
  const since = Date.parse(existing.last_seen_at ?? existing.created_at);
  const at = Date.parse(entry.created_at);
  return Number.isFinite(since) && Number.isFinite(at) && Math.abs(at - since) <= FOLD_WINDOW_MS;
}

/** The list after recording `entry` (newest first): a repeat folds into its match, anything else goes first. */
export function foldLogEntry(
  logs: readonly ConnectionLogEntry[],
  entry: ConnectionLogEntry,
): {
  logs: ConnectionLogEntry[];
  stored: ConnectionLogEntry;
} {
  const index = logs.findIndex((existing) => foldsInto(existing, entry));
  if (index < 0) return { logs: [entry, ...logs], stored: entry };
  const existing = logs[index];
  const folded: ConnectionLogEntry = {
    ...existing,
    connection_name: entry.connection_name,
    connection_host: entry.connection_host,
    connection_port: entry.connection_port,
    connection_username: entry.connection_username,
    device_name: entry.device_name,
    repeat_count: Math.max(1, existing.repeat_count || 0) + 1,
    last_seen_at: entry.created_at,
  };
  for (const key of ['client_ip', 'location_label'] as const) {
    if (entry[key] === undefined) delete folded[key];
    else folded[key] = entry[key];
  }
  return { logs: [folded, ...logs.slice(0, index), ...logs.slice(index + 1)], stored: folded };
}

const LOG_MEMBER_TYPES: Readonly<Record<string, MemberType>> = {
  id: 'string',
  user_id: 'string',
  username: 'string',
  email: 'string',
  picture: 'string',
  team_id: 'string',
  team_name: 'string',
  action: 'string',
  session_type: 'string',
  connection_name: 'string',
  connection_host: 'string',
  connection_port: 'number',
  connection_username: 'string',
  device_name: 'string',
  client_ip: 'string',
  location_label: 'string',
  repeat_count: 'number',
  created_at: 'string',
  last_seen_at: 'string',
};

const LOG_TEXTS = [
  'user_id',
  'username',
  'email',
  'action',
  'session_type',
  'connection_name',
  'connection_host',
  'connection_username',
  'device_name',
  'created_at',
];

/**
 * The shape check of the loaded log: entries that are not records or have no id are left
 * out, members of the wrong type read as absent (texts as empty, the count as 1).
 */
export function checkStoredLogs(state: unknown, lost: LossReporter): { logs: ConnectionLogEntry[] } {
  const stored = stateRecord(state, lost);
  const logs = withIds(recordList(stored.logs, lost), lost).map((record) => {
    const entry = typedMembers(record, LOG_MEMBER_TYPES, lost);
    for (const key of LOG_TEXTS) entry[key] ??= '';
    entry.connection_port ??= 0;
    entry.repeat_count ??= 1;
    return entry as unknown as ConnectionLogEntry;
  });
  return { logs };
}

export interface LocalConnectionLogState {
  logs: ConnectionLogEntry[];
  recordLog: (event: ConnectionLogEvent & { team_name?: string }, user?: ConnectionLogUser | null) => ConnectionLogEntry;
  clear: () => void;
}

export function createLocalConnectionLogStore(options: { storage?: StateStorage } = {}) {
  return create<LocalConnectionLogState>()(
    persist(
      (set, get) => ({
        logs: [],
        recordLog: (event, user) => {
          const { logs, stored } = foldLogEntry(get().logs, buildLogEntry(event, user));
          set({ logs: logs.length > LOCAL_LOG_LIMIT ? logs.slice(0, LOCAL_LOG_LIMIT) : logs });
          return stored;
        },
        clear: () => set({ logs: [] }),
      }),
      persistOptions<LocalConnectionLogState, { logs: ConnectionLogEntry[] }>({
        name: LOCAL_CONNECTION_LOGS_KEY,
        version: LOCAL_CONNECTION_LOGS_VERSION,
        storage: options.storage,
        partialize: (s) => ({ logs: s.logs }),
        shape: checkStoredLogs,
      }),
    ),
  );
}

export const useLocalConnectionLogStore = createLocalConnectionLogStore();

/**
 * What recording needs from the account and team code: the access token, the
 * signed-in user, team names and the post to the service. Until the team and
 * posting code plug in, no team name is looked up and nothing is posted.
 */
export interface ConnectionLogContext {
  accessToken: () => string | null;
  currentUser: () => ConnectionLogUser | null;
  teamName: (teamId: string) => string | undefined;
  post: (accessToken: string, event: ConnectionLogEvent) => Promise<unknown>;
}

function defaultContext(): ConnectionLogContext {
  return {
    accessToken: () => useAuthSessionStore.getState().accessToken,
    currentUser: () => useAuthSessionStore.getState().user,
    teamName: () => undefined,
    post: async () => undefined,
  };
}

const context: ConnectionLogContext = defaultContext();

export function setConnectionLogContext(parts: Partial<ConnectionLogContext>): void {
  Object.assign(context, parts);
}

export function resetConnectionLogContext(): void {
  Object.assign(context, defaultContext());
}

/** Records the event locally and, with an access token, posts it (a failed post is ignored). */
export function recordConnectionActivity(accessToken: string | null | undefined, event: ConnectionLogEvent): ConnectionLogEntry {
  const teamName = event.team_id ? context.teamName(event.team_id) : undefined;
  const stored = useLocalConnectionLogStore
    .getState()
    .recordLog({ ...event, ...(teamName ? { team_name: teamName } : {}) }, context.currentUser());
  if (accessToken) {
    const body: ConnectionLogEvent = {
      ...(event.team_id ? { team_id: event.team_id } : {}),
      action: stored.action,
      session_type: stored.session_type,
      connection_name: event.connection_name,
      connection_host: event.connection_host,
      connection_port: event.connection_port,
      connection_username: event.connection_username,
      device_name: event.device_name || 'Unknown',
    };
    try {
      void context.post(accessToken, body).catch(() => undefined);
    } catch {
      // A failed post leaves the local entry.
    }
  }
  return stored;
}

/** The event of a change to a saved host. */
export function hostChangeEvent(
  action: 'created' | 'updated' | 'deleted',
  host: { name: string; host: string; port: number; username: string },
  teamId?: string,
): ConnectionLogEvent {
  return {
    ...(teamId ? { team_id: teamId } : {}),
    action,
    session_type: 'host',
    connection_name: host.name,
    connection_host: host.host,
    connection_port: host.port,
    connection_username: host.username,
    device_name: localDeviceName(),
  };
}

/** Logs a change to a saved host with the current sign-in's token. */
export function recordHostChange(
  action: 'created' | 'updated' | 'deleted',
  host: { name: string; host: string; port: number; username: string },
  teamId?: string,
): ConnectionLogEntry {
  return recordConnectionActivity(context.accessToken(), hostChangeEvent(action, host, teamId));
}
