import { isDesktop } from '../shell/bridge';
import { hostSecretId } from '../keychain/keychainIds';
import { upsertKeychainSecret, type KeychainUpsertPayload } from '../keychain/keychainCommands';
import { mirrorKeychainSecret } from '../keychain/keychainMirror';
import { hostSecretLabel, proxySecretLabel, useConnectionStore, type HostRecord } from './connectionStore';

/** Writes one secret to the credential store and then to the mirror; rejects when either fails. */
export type SecretWriter = (
  payload: Required<Pick<KeychainUpsertPayload, 'id' | 'label' | 'kind' | 'value'>> & { connectionId: string },
) => Promise<void>;

export const writeHostSecret: SecretWriter = async (payload) => {
  await upsertKeychainSecret(payload);
  await mirrorKeychainSecret(payload);
};

const HOST_FIELDS = ['password', 'sharedPassword', 'sharedPrivateKey'] as const;
const PROXY_FIELDS = ['password', 'sharedPassword'] as const;

/**
 * A saved host as it may leave the device: references only, never secret text. Whatever the
 * conversion managed, the clear password, shared secrets, proxy passwords and key text a
 * host may still hold are left out; the local record keeps them until a conversion succeeds.
 */
export function withoutClearSecrets<H>(host: H): H {
  const out = { ...(host as Record<string, unknown>) };
  for (const key of HOST_FIELDS) delete out[key];
  // A key file's path is kept; key text pasted in its place is a secret.
  if (typeof out.privateKey === 'string' && /-----BEGIN [A-Z ]*PRIVATE KEY-----/.test(out.privateKey)) delete out.privateKey;
  if (out.proxy && typeof out.proxy === 'object') {
    const proxy = { ...(out.proxy as Record<string, unknown>) };
    for (const key of PROXY_FIELDS) delete proxy[key];
    out.proxy = proxy;
  }
  return out as H;
}

/** True when a saved host still carries a secret in clear (even a blank one, which is just dropped). */
export function hasClearSecret(host: HostRecord): boolean {
  return HOST_FIELDS.some((key) => host[key] !== undefined) || PROXY_FIELDS.some((key) => host.proxy?.[key] !== undefined);
}

function firstNonBlank(...values: (string | undefined)[]): string | undefined {
  for (const value of values) {
    if (typeof value === 'string' && value.trim() !== '') return value.trim();
  }
  return undefined;
}

function givenRef(ref: string | undefined): string | undefined {
  return typeof ref === 'string' && ref.trim() !== '' ? ref.trim() : undefined;
}

/** What one host's conversion wrote, and the clear values it saw, so only those are removed. */
export interface Conversion {
  seen: HostRecord;
  passwordRef?: string;
  proxyPasswordRef?: string;
  privateKeyRef?: string;
}

/** Moves one host's clear secrets into the keychain; null when a write failed (the host stays as it was). */
export async function convertHost(host: HostRecord, write: SecretWriter): Promise<Conversion | null> {
  const result: Conversion = { seen: host };
  try {
    const password = firstNonBlank(host.password, host.sharedPassword);
    if (password !== undefined) {
      const id = givenRef(host.passwordRef) ?? hostSecretId(host.id, 'password');
      await write({ id, label: hostSecretLabel(host), kind: 'PASSWORD', value: password, connectionId: host.id });
      result.passwordRef = id;
    }
    const proxyPassword = host.proxy ? firstNonBlank(host.proxy.password, host.proxy.sharedPassword) : undefined;
    if (host.proxy && proxyPassword !== undefined) {
      const id = givenRef(host.proxy.passwordRef) ?? hostSecretId(host.id, 'proxy_password');
      await write({ id, label: proxySecretLabel(host), kind: 'PASSWORD', value: proxyPassword, connectionId: host.id });
      result.proxyPasswordRef = id;
    }
    const key = host.sharedPrivateKey;
    if (typeof key === 'string' && key.trim() !== '' && givenRef(host.privateKeyRef) === undefined) {
      const id = hostSecretId(host.id, 'ssh_key');
      await write({ id, label: hostSecretLabel(host), kind: 'KEY', value: key, connectionId: host.id });
      result.privateKeyRef = id;
    }
  } catch (error) {
    console.error(`[Vorla hosts] could not move the secrets of host ${host.id} into the keychain:`, error);
    return null;
  }
  return result;
}

/**
 * Lays a conversion over the host as it is now: the new references are set and the
 * clear fields removed, except one that changed meanwhile (the next pass takes it).
 */
export function applyConversion(current: HostRecord, conversion: Conversion): HostRecord {
  const next: Record<string, unknown> = { ...current };
  const seen = conversion.seen;
  for (const key of HOST_FIELDS) {
    if (current[key] === seen[key]) delete next[key];
  }
  if (conversion.passwordRef !== undefined) next.passwordRef = conversion.passwordRef;
  if (conversion.privateKeyRef !== undefined) next.privateKeyRef = conversion.privateKeyRef;
  if (current.proxy) {
    const proxy: Record<string, unknown> = { ...current.proxy };
    for (const key of PROXY_FIELDS) {
      if (current.proxy[key] === seen.proxy?.[key]) delete proxy[key];
    }
    if (conversion.proxyPasswordRef !== undefined) proxy.passwordRef = conversion.proxyPasswordRef;
    next.proxy = proxy;
  }
  return next as unknown as HostRecord;
}

/**
 * One pass over the saved hosts, all hosts in parallel. The results are applied by
 * id to the list as it stands once the writes are done, so edits made meanwhile
 * stay and hosts removed meanwhile stay removed. Resolves true when a host changed.
 */
export async function convertClearSecrets(write: SecretWriter = writeHostSecret): Promise<boolean> {
  const candidates = useConnectionStore.getState().connections.filter(hasClearSecret);
  if (candidates.length === 0) return false;
  const results = await Promise.all(candidates.map((host) => convertHost(host, write)));
  const byId = new Map<string, Conversion>();
  for (const result of results) if (result) byId.set(result.seen.id, result);
  if (byId.size === 0) return false;
  const current = useConnectionStore.getState().connections;
  if (!current.some((host) => byId.has(host.id))) return false;
  useConnectionStore.getState().setConnections(
    current.map((host) => {
      const conversion = byId.get(host.id);
      return conversion ? applyConversion(host, conversion) : host;
    }),
  );
  return true;
}

let running = false;
let again = false;
let pending: Promise<void> = Promise.resolve();

/** Runs a pass unless one is running, in which case that one runs once more when it ends. */
function schedule(write: SecretWriter): Promise<void> {
  if (running) {
    again = true;
    return pending;
  }
  running = true;
  pending = (async () => {
    try {
      do {
        again = false;
        await convertClearSecrets(write);
      } while (again);
    } finally {
      running = false;
    }
  })();
  return pending;
}

/** Resolves when the pass in progress (if any) and the ones it queued have finished. */
export function clearSecretConversionIdle(): Promise<void> {
  return pending;
}

/**
 * Converts now and after every change of the saved hosts while the desktop bridge
 * is present; one pass runs at a time. Returns the function that stops watching.
 */
export function startClearSecretConversion(write: SecretWriter = writeHostSecret): () => void {
  if (!isDesktop()) return () => {};
  const unsubscribe = useConnectionStore.subscribe((state, previous) => {
    if (state.connections !== previous.connections) void schedule(write);
  });
  void schedule(write);
  return unsubscribe;
}
