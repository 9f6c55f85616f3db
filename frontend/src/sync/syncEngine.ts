import { getSyncCollections, putSyncCollections, type SyncCollections } from '../account/cloudApi';
import { withoutClearSecrets } from '../hosts/clearSecretConversion';
import { isNeverSynced } from '../keychain/keychainIds';
import { useKeychainMirrorStore, type KeychainMirrorEntry } from '../keychain/keychainMirror';
import { getVaultKey } from '../keychain/vaultKey';
import { invoke } from '../shell/bridge';
import { localDataBelongsTo, useSyncAccountStore } from './syncAccountStore';

export type SyncMode = 'smart' | 'pull' | 'push';

type Item = Record<string, unknown>;

export interface RunSyncOptions<H = Item, R = Item> {
  apiBaseUrl: string;
  accessToken: string;
  connections: H[];
  setConnections: (list: H[]) => void;
  portForwardRules: R[];
  setPortForwardRules: (list: R[]) => void;
  includeKeychain?: boolean;
  mode?: SyncMode;
  /**
   * The signed-in account. Local collections last synced with another account are never
   * sent to this one: every mode pulls instead. A successful sync records the account.
   */
  accountId?: string;
}

/** An element's own time: `updatedAt`, else `createdAt`, else 0. */
export function itemTime(item: unknown): number {
  const record = (item ?? {}) as { updatedAt?: unknown; createdAt?: unknown };
  if (typeof record.updatedAt === 'number') return record.updatedAt;
  if (typeof record.createdAt === 'number') return record.createdAt;
  return 0;
}

export function latestLocalTime(list: readonly unknown[]): number {
  return list.reduce<number>((latest, item) => Math.max(latest, itemTime(item)), 0);
}

/** A service time; missing or unparseable counts as 0. */
export function serviceTime(text: string | undefined | null): number {
  if (!text) return 0;
  const time = Date.parse(text);
  return Number.isNaN(time) ? 0 : time;
}

function collectionNewer(local: readonly unknown[], remote: readonly unknown[] | undefined, remoteAt: string | undefined): boolean {
  const list = remote ?? [];
  return (local.length === 0 && list.length > 0) || serviceTime(remoteAt) > latestLocalTime(local);
}

export interface LocalCollections {
  connections: readonly unknown[];
  snippets: readonly unknown[];
  keychain: readonly unknown[] | null;
  rules: readonly unknown[];
}

/** Smart mode pulls when any one collection is newer on the service; equal times push. */
export function shouldPull(local: LocalCollections, remote: SyncCollections): boolean {
  return (
    collectionNewer(local.connections, remote.connections, remote.connections_updated_at) ||
    collectionNewer(local.snippets, remote.snippets, remote.snippets_updated_at) ||
    (local.keychain !== null && collectionNewer(local.keychain, remote.keychain_entries, remote.keychain_updated_at)) ||
    collectionNewer(local.rules, remote.port_forwarding_rules, remote.port_forwarding_rules_updated_at)
  );
}

function sortNewestFirst<T>(list: T[]): T[] {
  return list
    .map((item, index) => ({ item, index }))
    .sort((a, b) => itemTime(b.item) - itemTime(a.item) || a.index - b.index)
    .map(({ item }) => item);
}

/**
 * Keeps the later entry per id; the local side is walked last, so it wins ties.
 * Tombstones take part like any entry; never-synced ids are dropped from both sides.
 */
export function mergeKeychain(local: readonly KeychainMirrorEntry[], remote: readonly KeychainMirrorEntry[]): KeychainMirrorEntry[] {
  const kept = new Map<string, KeychainMirrorEntry>();
  for (const entry of [...remote, ...local]) {
    if (!entry || typeof entry.id !== 'string' || isNeverSynced(entry.id)) continue;
    const current = kept.get(entry.id);
    if (!current || itemTime(entry) >= itemTime(current)) kept.set(entry.id, entry);
  }
  return sortNewestFirst([...kept.values()]);
}

interface CachedResult {
  value: unknown;
  at: number;
}

const results = new Map<string, CachedResult>();
const running = new Map<string, Promise<unknown>>();
export const SYNC_RESULT_TTL_MS = 1500;

export function clearSyncCaches(): void {
  results.clear();
  running.clear();
}

async function pullInto(options: RunSyncOptions, remote: SyncCollections): Promise<void> {
  options.setConnections((remote.connections ?? []) as Item[]);
  options.setPortForwardRules((remote.port_forwarding_rules ?? []) as Item[]);
  const history = await invoke<unknown[]>('snippets_history_list');
  const content = JSON.stringify({ version: 2, snippets: remote.snippets ?? [], history: history ?? [] });
  await invoke('snippets_import', { payload: { content, mode: 'replace' } });
  useKeychainMirrorStore.getState().replaceEntries((remote.keychain_entries ?? []) as unknown as KeychainMirrorEntry[]);
}

async function syncOnce(options: RunSyncOptions): Promise<unknown> {
  const { accountId } = options;
  const includeKeychain = options.includeKeychain ?? false;
  const foreign = accountId !== undefined && !localDataBelongsTo(accountId);
  const mode = foreign ? 'pull' : (options.mode ?? 'smart');
  const value = await syncIn(options, mode, includeKeychain);
  if (accountId !== undefined) useSyncAccountStore.getState().setAccountId(accountId);
  return value;
}

async function syncIn(options: RunSyncOptions, mode: SyncMode, includeKeychain: boolean): Promise<unknown> {
  const { apiBaseUrl, accessToken } = options;
  const snippets = (await invoke<Item[]>('snippets_list')) ?? [];
  const remote = await getSyncCollections(apiBaseUrl, accessToken);
  const remoteKeychain = (remote.keychain_entries ?? []) as unknown as KeychainMirrorEntry[];
  let localKeychain: KeychainMirrorEntry[] = [];
  if (includeKeychain) {
    const key = await getVaultKey(apiBaseUrl, accessToken);
    if (key.trim()) localKeychain = useKeychainMirrorStore.getState().entries.filter((entry) => !isNeverSynced(entry.id));
  }
  const outgoingKeychain = includeKeychain ? mergeKeychain(localKeychain, remoteKeychain) : remoteKeychain;

  const pull =
    mode === 'pull' ||
    (mode === 'smart' &&
      shouldPull(
        { connections: options.connections, snippets, keychain: includeKeychain ? localKeychain : null, rules: options.portForwardRules },
        remote,
      ));
  if (pull) {
    await pullInto(options, remote);
    return remote;
  }
  return putSyncCollections(apiBaseUrl, accessToken, {
    connections: options.connections.map(withoutClearSecrets) as Item[],
    snippets,
    keychain_entries: outgoingKeychain as unknown as Item[],
    port_forwarding_rules: options.portForwardRules as Item[],
  });
}

/**
 * One sync: push at once; smart and pull share a run in flight and reuse a result
 * younger than 1.5 s for the same token and mode.
 */
export function runSync<H, R>(options: RunSyncOptions<H, R>): Promise<unknown> {
  const opts = options as unknown as RunSyncOptions;
  const mode = opts.mode ?? 'smart';
  if (mode === 'push') return syncOnce(opts);
  const key = [opts.apiBaseUrl, opts.accessToken, mode, opts.includeKeychain ? 'keychain' : 'no-keychain', opts.accountId ?? ''].join(':');
  const hit = results.get(key);
  if (hit && Date.now() - hit.at < SYNC_RESULT_TTL_MS) return Promise.resolve(hit.value);
  const pending = running.get(key);
  if (pending) return pending;
  const run = syncOnce(opts)
    .then((value) => {
      results.set(key, { value, at: Date.now() });
      return value;
    })
    .finally(() => running.delete(key));
  running.set(key, run);
  return run;
}
