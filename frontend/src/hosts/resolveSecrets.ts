import type { HostProxy, HostRecord } from './connectionStore';
import { isDesktop } from '../shell/bridge';
import { getKeychainSecret } from '../keychain/keychainCommands';
import { readMirroredSecret } from '../keychain/keychainMirror';

/** The `proxy` of a connection argument: the host's proxy with its kind and resolved password. */
export interface ConnectionProxy extends Omit<HostProxy, 'password'> {
  kind: string;
  password?: string;
}

/**
 * The `connection` argument of the back-end calls: the host's fields plus the
 * secrets the page holds; a secret left out travels as its keychain reference.
 */
export interface ResolvedConnection extends Omit<HostRecord, 'password' | 'proxy'> {
  password?: string;
  privateKeySecret?: string;
  proxy?: ConnectionProxy;
}

function nonEmpty(value: unknown): value is string {
  return typeof value === 'string' && value !== '';
}

async function fromMirror(ref: string | undefined): Promise<string | undefined> {
  if (!nonEmpty(ref)) return undefined;
  return (await readMirroredSecret(ref)) ?? undefined;
}

async function fromCredentialStore(ref: string | undefined): Promise<string | undefined> {
  if (!nonEmpty(ref) || !isDesktop()) return undefined;
  try {
    return await getKeychainSecret(ref);
  } catch {
    return undefined;
  }
}

type Lookup = (ref: string | undefined) => Promise<string | undefined>;

/** The fields of a host record, and of its proxy or jump host, that name keychain entries. */
export const KEYCHAIN_REFERENCE_FIELDS = ['passwordRef', 'privateKeyRef', 'certificateRef'] as const;

/**
 * The record without any keychain reference. A team host's record is written by others:
 * a reference in it would name an entry of this member's own keychain (another host's
 * password), which the back end would then send to the team host's server.
 */
export function withoutKeychainReferences<T extends object>(record: T): T {
  const out: Record<string, unknown> = { ...(record as Record<string, unknown>) };
  for (const field of KEYCHAIN_REFERENCE_FIELDS) delete out[field];
  if (out.proxy !== null && typeof out.proxy === 'object') {
    const proxy: Record<string, unknown> = { ...(out.proxy as Record<string, unknown>) };
    for (const field of KEYCHAIN_REFERENCE_FIELDS) delete proxy[field];
    out.proxy = proxy;
  }
  return out as T;
}

async function resolve(record: HostRecord, personalLookups: Lookup[]): Promise<ResolvedConnection> {
  // A team host connects with the team's shared secrets only, or asks the user.
  const team = record.sourceScope === 'team';
  const host = team ? withoutKeychainReferences(record) : record;
  const lookups = team ? [] : personalLookups;
  const find = async (shared: unknown, ref: string | undefined) => {
    if (nonEmpty(shared)) return shared;
    for (const lookup of lookups) {
      const value = await lookup(ref);
      if (value !== undefined) return value;
    }
    return undefined;
  };
  const password = await find(host.sharedPassword, host.passwordRef);
  const privateKeySecret = await find(host.sharedPrivateKey, host.privateKeyRef);
  const proxyPassword = host.proxy ? await find(host.proxy.sharedPassword, host.proxy.passwordRef) : undefined;

  const result: Record<string, unknown> = { ...host };
  // A clear value only ever comes from resolution, never from a stale field of the record.
  delete result.password;
  delete result.privateKeySecret;
  if (password !== undefined) result.password = password;
  if (privateKeySecret !== undefined) result.privateKeySecret = privateKeySecret;
  if (host.proxy) {
    const proxy: Record<string, unknown> = { ...host.proxy, kind: host.proxy.type || 'ssh' };
    delete proxy.password;
    if (proxyPassword !== undefined) proxy.password = proxyPassword;
    result.proxy = proxy;
  }
  return result as unknown as ResolvedConnection;
}

/**
 * A saved host as the `connection` argument: shared secrets first, then the
 * mirror's copies; anything else stays a reference for the back end to read.
 * A team host keeps no reference: only its shared secrets go along.
 */
export function resolve_connection_secrets(host: HostRecord): Promise<ResolvedConnection> {
  return resolve(host, [fromMirror]);
}

/** Like `resolve_connection_secrets`, then the credential store, for page code that needs the clear values. */
export function resolve_secret_values(host: HostRecord): Promise<ResolvedConnection> {
  return resolve(host, [fromMirror, fromCredentialStore]);
}
