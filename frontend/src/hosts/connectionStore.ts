import { useMemo } from 'react';
import { create } from 'zustand';
import { persist, type StateStorage } from 'zustand/middleware';
import { isRecord, recordList, stateRecord, typedMembers, withIds, type MemberType } from '../shell/shapes';
import { persistOptions, type LossReporter } from '../shell/storage';
import { notifyLocalChange } from '../shell/localChanges';

export const CONNECTIONS_STORAGE_KEY = 'vorla-connections';
export const CONNECTIONS_VERSION = 4;

export type HostProtocol = 'ssh' | 'telnet' | 'rdp';
export type HostProxyType = 'ssh' | 'http' | 'socket';
export type HostScope = 'personal' | 'team';

export interface HostProxy {
  type: HostProxyType;
  host: string;
  port: number;
  username?: string;
  passwordRef?: string;
  /** Team hosts only. */
  sharedPassword?: string;
  /** Older stored records only; the clear-secret conversion moves it into the keychain. */
  password?: string;
}

export interface HostRecord {
  id: string;
  name: string;
  protocol: HostProtocol;
  host: string;
  port: number;
  username: string;
  domain?: string;
  authMethod: 'password' | 'key';
  passwordRef?: string;
  privateKey?: string;
  privateKeyRef?: string;
  sharedPassword?: string;
  sharedPrivateKey?: string;
  groups?: string[];
  group?: string;
  tags?: string[];
  startupCommand?: string;
  startupSnippetId?: string;
  encoding: string;
  proxy?: HostProxy;
  detectedOs?: string;
  color?: string;
  lastConnected?: number;
  createdAt: number;
  updatedAt: number;
  sourceScope: HostScope;
  teamId?: string;
  teamName?: string;
  readOnly: boolean;
  sharedOriginId?: string;
  /** Older stored records only; the clear-secret conversion moves it into the keychain. */
  password?: string;
}

/** What callers hand to `addConnection`: any field may be missing. */
export type HostRecordInput = Partial<HostRecord>;

type Loose = Record<string, unknown>;

export function newHostId(): string {
  return crypto.randomUUID();
}

/** The in-memory id of a team host: "team:<teamId>:<id in the team>". */
export function teamHostId(teamId: string, sharedOriginId: string): string {
  return `team:${teamId}:${sharedOriginId}`;
}

/** "<username>@<host>:<port>": the label of a host's own keychain entries. */
export function hostSecretLabel(host: Pick<HostRecord, 'username' | 'host' | 'port'>): string {
  return `${host.username}@${host.host}:${host.port}`;
}

/** "<name> proxy", or "<username>@<host>:<port> proxy" for a host without a name. */
export function proxySecretLabel(host: Pick<HostRecord, 'name' | 'username' | 'host' | 'port'>): string {
  const name = typeof host.name === 'string' && host.name.trim() !== '' ? host.name : hostSecretLabel(host);
  return `${name} proxy`;
}

export function hostProtocol(host: { protocol?: unknown }): string {
  return typeof host.protocol === 'string' && host.protocol !== '' ? host.protocol : 'ssh';
}

export const isSshHost = (host: { protocol?: unknown }) => hostProtocol(host) === 'ssh';
export const isTelnetHost = (host: { protocol?: unknown }) => hostProtocol(host) === 'telnet';
export const isRdpHost = (host: { protocol?: unknown }) => hostProtocol(host) === 'rdp';

function trimmedText(value: unknown): string | undefined {
  if (typeof value !== 'string') return undefined;
  const trimmed = value.trim();
  return trimmed === '' ? undefined : trimmed;
}

function uniqueTrimmed(values: unknown[]): string[] {
  const seen = new Set<string>();
  for (const value of values) {
    const text = trimmedText(value);
    if (text !== undefined) seen.add(text);
  }
  return [...seen];
}

function setOrDelete(target: Loose, key: string, value: unknown): void {
  if (value === undefined) delete target[key];
  else target[key] = value;
}

function normalizeProxy(proxy: unknown): HostProxy | undefined {
  if (proxy === null || typeof proxy !== 'object') return undefined;
  const source = proxy as Loose;
  const host = trimmedText(source.host);
  if (host === undefined) return undefined;
  const result: Loose = {
    type: typeof source.type === 'string' && source.type !== '' ? source.type : 'ssh',
    host,
    port: source.port,
  };
  for (const key of ['username', 'password', 'passwordRef', 'sharedPassword']) {
    setOrDelete(result, key, trimmedText(source[key]));
  }
  return result as unknown as HostProxy;
}

/** The rules every add and update applies: groups, tags, proxy, defaults and trimmed texts. */
export function normalizeHostRecord(record: HostRecordInput): HostRecord {
  const result: Loose = { ...record };
  const groups = uniqueTrimmed([...(Array.isArray(record.groups) ? record.groups : []), record.group]);
  setOrDelete(result, 'groups', groups.length > 0 ? groups : undefined);
  setOrDelete(result, 'group', groups[0]);
  const tags = uniqueTrimmed(Array.isArray(record.tags) ? record.tags : []);
  setOrDelete(result, 'tags', tags.length > 0 ? tags : undefined);
  setOrDelete(result, 'proxy', normalizeProxy(record.proxy));
  if (record.protocol === undefined) result.protocol = 'ssh';
  if (record.encoding === undefined) result.encoding = 'utf-8';
  for (const key of ['domain', 'startupCommand', 'startupSnippetId'] as const) {
    setOrDelete(result, key, trimmedText(record[key]));
  }
  return result as unknown as HostRecord;
}

function timestamps(result: Loose, now: number): void {
  const fallback = typeof result.lastConnected === 'number' ? result.lastConnected : now;
  if (typeof result.createdAt !== 'number') result.createdAt = fallback;
  if (typeof result.updatedAt !== 'number') result.updatedAt = result.createdAt;
}

/** A saved personal host as the list replacements and the migration store it. */
export function normalizePersonalHost(record: HostRecordInput, now = Date.now()): HostRecord {
  const result = normalizeHostRecord(record) as unknown as Loose;
  result.sourceScope = 'personal';
  delete result.teamId;
  delete result.teamName;
  result.readOnly = false;
  timestamps(result, now);
  return result as unknown as HostRecord;
}

/** A team host held in memory; it keeps the secrets shared with the team. */
export function normalizeTeamHost(record: HostRecordInput, now = Date.now()): HostRecord {
  const result = normalizeHostRecord(record) as unknown as Loose;
  result.sourceScope = 'team';
  if (typeof result.readOnly !== 'boolean') result.readOnly = false;
  timestamps(result, now);
  return result as unknown as HostRecord;
}

/** The old record with `patch` laid over it; a key present with an undefined value removes the field. */
function mergePatch(record: HostRecord, patch: HostRecordInput): HostRecordInput {
  const result: Loose = { ...record };
  for (const [key, value] of Object.entries(patch)) setOrDelete(result, key, value);
  // `group` only mirrors the first of `groups`; left in place it would bring back a group the patch removed.
  if ('groups' in patch && !('group' in patch)) delete result.group;
  return result as HostRecordInput;
}

export interface PersistedConnections {
  connections: HostRecord[];
  activeConnectionId: string | null;
}

/** The one migration step: any other stored version becomes version 4. */
export function migrateConnections(stored: unknown, now = Date.now()): PersistedConnections {
  const state = stored !== null && typeof stored === 'object' ? (stored as Loose) : {};
  const list = Array.isArray(state.connections) ? state.connections : [];
  return {
    activeConnectionId: typeof state.activeConnectionId === 'string' ? state.activeConnectionId : null,
    connections: list
      .filter((item): item is HostRecordInput => item !== null && typeof item === 'object')
      .map((item) => normalizePersonalHost(item, now)),
  };
}

const HOST_MEMBER_TYPES: Readonly<Record<string, MemberType>> = {
  id: 'string',
  name: 'string',
  protocol: 'string',
  host: 'string',
  port: 'number',
  username: 'string',
  domain: 'string',
  authMethod: 'string',
  passwordRef: 'string',
  privateKey: 'string',
  privateKeyRef: 'string',
  sharedPassword: 'string',
  sharedPrivateKey: 'string',
  groups: 'strings',
  group: 'string',
  tags: 'strings',
  startupCommand: 'string',
  startupSnippetId: 'string',
  encoding: 'string',
  proxy: 'record',
  detectedOs: 'string',
  color: 'string',
  lastConnected: 'number',
  createdAt: 'number',
  updatedAt: 'number',
  sourceScope: 'string',
  teamId: 'string',
  teamName: 'string',
  readOnly: 'boolean',
  sharedOriginId: 'string',
  password: 'string',
};

const PROXY_MEMBER_TYPES: Readonly<Record<string, MemberType>> = {
  type: 'string',
  host: 'string',
  port: 'number',
  username: 'string',
  passwordRef: 'string',
  sharedPassword: 'string',
  password: 'string',
};

/**
 * The shape check of a loaded host list: hosts that are not records or have no id are left
 * out, members of the wrong type read as absent (the texts views show as empty). Sound
 * records are taken as stored.
 */
export function checkStoredConnections(state: unknown, lost: LossReporter): PersistedConnections {
  const stored = stateRecord(state, lost);
  const connections = withIds(recordList(stored.connections, lost), lost).map((record) => {
    const host = typedMembers(record, HOST_MEMBER_TYPES, lost);
    if (isRecord(host.proxy)) host.proxy = typedMembers(host.proxy, PROXY_MEMBER_TYPES, lost);
    for (const key of ['name', 'host', 'username']) if (host[key] === undefined) host[key] = '';
    return host as unknown as HostRecord;
  });
  let activeConnectionId: string | null = null;
  if (typeof stored.activeConnectionId === 'string') activeConnectionId = stored.activeConnectionId;
  else if (stored.activeConnectionId !== undefined && stored.activeConnectionId !== null) lost();
  return { connections, activeConnectionId };
}

export interface ConnectionState extends PersistedConnections {
  sharedConnections: HostRecord[];
  addConnection: (record: HostRecordInput) => string;
  updateConnection: (id: string, patch: HostRecordInput) => void;
  updateSharedConnection: (id: string, patch: HostRecordInput) => void;
  setConnections: (list: HostRecordInput[]) => void;
  setSharedConnections: (list: HostRecordInput[]) => void;
  removeConnection: (id: string) => void;
  setActiveConnection: (id: string | null) => void;
}

export interface ConnectionStoreOptions {
  storage?: StateStorage;
  /** Runs after a personal host is removed (its AI conversations, its own keychain entries). */
  onRemoved?: (removed: HostRecord, remaining: HostRecord[]) => void;
}

const removalListeners = new Set<(removed: HostRecord, remaining: HostRecord[]) => void>();

/** Work that follows the removal of a personal host; returns the unsubscribe function. */
export function onConnectionRemoved(listener: (removed: HostRecord, remaining: HostRecord[]) => void): () => void {
  removalListeners.add(listener);
  return () => removalListeners.delete(listener);
}

export function createConnectionStore(options: ConnectionStoreOptions = {}) {
  return create<ConnectionState>()(
    persist(
      (set, get) => ({
        connections: [],
        sharedConnections: [],
        activeConnectionId: null,
        addConnection: (record) => {
          notifyLocalChange();
          const now = Date.now();
          const id = typeof record.id === 'string' && record.id !== '' ? record.id : newHostId();
          const input: HostRecordInput = { sourceScope: 'personal', readOnly: false, ...record, id };
          if (typeof input.createdAt !== 'number') input.createdAt = now;
          if (typeof input.updatedAt !== 'number') input.updatedAt = now;
          set((s) => ({ connections: [...s.connections, normalizeHostRecord(input)] }));
          return id;
        },
        updateConnection: (id, patch) => {
          if (!get().connections.some((host) => host.id === id)) return;
          notifyLocalChange();
          const now = Date.now();
          set((s) => ({
            connections: s.connections.map((host) =>
              host.id === id ? { ...normalizeHostRecord(mergePatch(host, patch)), updatedAt: now } : host,
            ),
          }));
        },
        updateSharedConnection: (id, patch) => {
          const now = Date.now();
          set((s) => ({
            sharedConnections: s.sharedConnections.map((host) =>
              host.id === id || host.sharedOriginId === id ? { ...normalizeTeamHost(mergePatch(host, patch), now), updatedAt: now } : host,
            ),
          }));
        },
        setConnections: (list) => {
          const now = Date.now();
          set({ connections: list.map((item) => normalizePersonalHost(item, now)) });
        },
        setSharedConnections: (list) => {
          const now = Date.now();
          set({ sharedConnections: list.map((item) => normalizeTeamHost(item, now)) });
        },
        removeConnection: (id) => {
          const removed = get().connections.find((host) => host.id === id);
          if (!removed) return;
          notifyLocalChange();
          set((s) => ({
            connections: s.connections.filter((host) => host.id !== id),
            activeConnectionId: s.activeConnectionId === id ? null : s.activeConnectionId,
          }));
          const remaining = get().connections;
          const listeners = options.onRemoved ? [options.onRemoved, ...removalListeners] : [...removalListeners];
          for (const listener of listeners) {
            try {
              listener(removed, remaining);
            } catch (error) {
              console.error('[Vorla hosts] clean-up after removing a host failed:', error);
            }
          }
        },
        setActiveConnection: (activeConnectionId) => set({ activeConnectionId }),
      }),
      persistOptions<ConnectionState, PersistedConnections>({
        name: CONNECTIONS_STORAGE_KEY,
        version: CONNECTIONS_VERSION,
        storage: options.storage,
        partialize: (s) => ({ connections: s.connections, activeConnectionId: s.activeConnectionId }),
        migrate: (stored) => migrateConnections(stored),
        shape: checkStoredConnections,
      }),
    ),
  );
}

export type ConnectionStore = ReturnType<typeof createConnectionStore>;

export const useConnectionStore = createConnectionStore();

/** A saved host by id: personal hosts first, then the active team's. */
export function findConnection(id: string | undefined | null): HostRecord | undefined {
  if (!id) return undefined;
  const { connections, sharedConnections } = useConnectionStore.getState();
  return connections.find((host) => host.id === id) ?? sharedConnections.find((host) => host.id === id);
}

/** The list views offer: personal hosts followed by the active team's. */
export function useAllConnections(): HostRecord[] {
  const connections = useConnectionStore((s) => s.connections);
  const shared = useConnectionStore((s) => s.sharedConnections);
  return useMemo(() => [...connections, ...shared], [connections, shared]);
}

export function useConnection(id: string | undefined | null): HostRecord | undefined {
  const personal = useConnectionStore((s) => (id ? s.connections.find((host) => host.id === id) : undefined));
  const shared = useConnectionStore((s) => (id ? s.sharedConnections.find((host) => host.id === id) : undefined));
  return personal ?? shared;
}
