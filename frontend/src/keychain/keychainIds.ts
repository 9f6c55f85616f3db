/** The kinds the page gives keychain entries; the back end stores any text. */
export type KeychainKind = 'PASSWORD' | 'KEY' | 'CERTIFICATE' | 'FIDO2';

export const KEYCHAIN_KINDS: readonly KeychainKind[] = ['PASSWORD', 'KEY', 'CERTIFICATE', 'FIDO2'];

/** The kinds the keychain view lists and creates; passwords are never listed. */
export const LISTED_KEYCHAIN_KINDS: readonly KeychainKind[] = ['KEY', 'CERTIFICATE', 'FIDO2'];

/** The secrets a saved host owns in the keychain. */
export type HostSecretSlot = 'password' | 'ssh_key' | 'proxy_password';

/** "conn:<host id>:<slot>". */
export function hostSecretId(hostId: string, slot: HostSecretSlot): string {
  return `conn:${hostId}:${slot}`;
}

/** The prefix shared by every entry a host owns. */
export function hostSecretPrefix(hostId: string): string {
  return `conn:${hostId}:`;
}

/** "kc:<uuid>": an entry created in the keychain view. */
export function newKeychainEntryId(): string {
  return `kc:${crypto.randomUUID()}`;
}

export const REFRESH_TOKEN_SECRET_ID = 'auth:vorla-api:refresh-token';

/** "ai:<model id>:api-key": a custom AI model's API key. */
export function aiApiKeySecretId(modelId: string): string {
  return `ai:${modelId}:api-key`;
}

/** Ids with these prefixes stay on this device: they are never mirrored or synced. */
export const NEVER_SYNCED_PREFIXES: readonly string[] = ['auth:vorla-api:', 'ai:'];

export function isNeverSynced(id: string): boolean {
  const trimmed = id.trim();
  return NEVER_SYNCED_PREFIXES.some((prefix) => trimmed.startsWith(prefix));
}
