/**
 * Where the vault key comes from. Signed out there is no access token, so the
 * mirror skips its writes and its reads give null; the account code installs the
 * real source with `setVaultKeySource` once its client exists.
 */
export interface VaultKeySource {
  /** The account service's base address. */
  baseUrl(): string;
  /** The access token of the current sign-in, or null when signed out. */
  accessToken(): string | null;
  /** GET /api/v1/sync/vault-key with that token; resolves with the `key` member. */
  requestVaultKey(baseUrl: string, accessToken: string): Promise<string>;
}

const signedOut: VaultKeySource = {
  baseUrl: () => '',
  accessToken: () => null,
  requestVaultKey: () => Promise.reject(new Error('not signed in')),
};

let source: VaultKeySource = signedOut;

export const VAULT_KEY_TTL_MS = 60_000;

interface CacheEntry {
  key: string;
  fetchedAt: number;
}

const cache = new Map<string, CacheEntry>();
const inFlight = new Map<string, Promise<string>>();

export function setVaultKeySource(next: VaultKeySource | null): void {
  source = next ?? signedOut;
  clearVaultKeyCache();
}

export function vaultKeySource(): VaultKeySource {
  return source;
}

export function clearVaultKeyCache(): void {
  cache.clear();
  inFlight.clear();
}

function cacheKey(baseUrl: string, accessToken: string): string {
  return `${baseUrl}:${accessToken}:sync-vault-key`;
}

/** The vault key (base64) of that sign-in, kept 60 s; concurrent callers share one request. */
export function getVaultKey(baseUrl: string, accessToken: string, now: () => number = Date.now): Promise<string> {
  const name = cacheKey(baseUrl, accessToken);
  const hit = cache.get(name);
  if (hit && now() - hit.fetchedAt < VAULT_KEY_TTL_MS) return Promise.resolve(hit.key);
  const pending = inFlight.get(name);
  if (pending) return pending;
  const request = (async () => {
    try {
      const key = await source.requestVaultKey(baseUrl, accessToken);
      cache.set(name, { key, fetchedAt: now() });
      return key;
    } finally {
      inFlight.delete(name);
    }
  })();
  inFlight.set(name, request);
  return request;
}

/** The key of the current sign-in, or null while signed out. A failed request rejects. */
export async function currentVaultKey(): Promise<string | null> {
  const token = source.accessToken();
  if (!token) return null;
  return getVaultKey(source.baseUrl(), token);
}
