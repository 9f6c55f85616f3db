import type { HostProxy, HostRecord, HostRecordInput } from './connectionStore';
import { proxyDefaultPort, startupSnippetFor, uniqueTrimmed, type HostFormValues } from './hostForm';

export interface KeychainUpsertPayload {
  id: string;
  label: string;
  kind: string;
  value: string;
  publicKey?: string | null;
  connectionId?: string | null;
}

/** What saving needs of the keychain; the dialog wires the bridge and the sync mirror in. */
export interface HostSaveDeps {
  /** The desktop bridge is present: secrets go to the credential store. */
  desktop: boolean;
  newId: () => string;
  upsertSecret: (payload: KeychainUpsertPayload) => Promise<void>;
  mirrorSecret: (payload: KeychainUpsertPayload) => Promise<void>;
  /** Deletes a credential-store entry; its failure is ignored by the caller. */
  deleteSecret: (id: string) => Promise<void>;
  forgetSecret: (id: string) => void;
  /** Points an existing entry's mirror copy at this host; a label of undefined keeps the listed one. */
  relinkSecret: (id: string, label: string | undefined, kind: string, connectionId: string) => void;
}

export interface HostSaveInput {
  values: HostFormValues;
  /** The personal host being edited, if any. */
  record?: HostRecord;
  snippets: readonly { id: string; value: string }[];
}

async function writeSecret(deps: HostSaveDeps, payload: KeychainUpsertPayload, written: string[]): Promise<string> {
  await deps.upsertSecret(payload);
  written.push(payload.id);
  await deps.mirrorSecret(payload);
  return payload.id;
}

async function dropSecret(deps: HostSaveDeps, id: string): Promise<void> {
  try {
    await deps.deleteSecret(id);
  } catch {
    // A stale entry that cannot be deleted does not stop the save.
  }
  deps.forgetSecret(id);
}

interface PasswordField {
  keptRef: string | undefined;
  newId: string;
  label: string;
  typed: string;
  connectionId: string;
  personal: boolean;
}

// A typed password replaces the stored one (under its kept id); an empty field keeps it.
async function savePassword(deps: HostSaveDeps, field: PasswordField, written: string[]): Promise<string | undefined> {
  const { keptRef, label, connectionId, personal } = field;
  const typed = field.typed.trim();
  if (personal && typed !== '') {
    return writeSecret(deps, { id: keptRef || field.newId, label, kind: 'PASSWORD', value: typed, connectionId }, written);
  }
  if (personal && keptRef) deps.relinkSecret(keptRef, label, 'PASSWORD', connectionId);
  return keptRef;
}

/**
 * Turns the form into the record to store, writing typed secrets to the keychain
 * strictly in the order password, key, proxy. A failed write rejects before any
 * record exists; the caller stores nothing then.
 */
export async function buildHostRecord(input: HostSaveInput, deps: HostSaveDeps): Promise<HostRecordInput> {
  const written: string[] = [];
  try {
    return await buildRecord(input, deps, written);
  } catch (error) {
    // A new host that is not saved must not leave its secrets behind: the next attempt uses a new id.
    if (!input.record) for (const id of written) await dropSecret(deps, id);
    throw error;
  }
}

async function buildRecord({ values, record, snippets }: HostSaveInput, deps: HostSaveDeps, written: string[]): Promise<HostRecordInput> {
  const id = record?.id ?? deps.newId();
  const personal = deps.desktop;
  const port = Number(values.port.trim());
  const hostLabel = `${values.username}@${values.host}:${port}`;
  const connectionId = id;

  const groups = uniqueTrimmed(values.groups);
  const tags = uniqueTrimmed(values.tags);
  const startupCommand = values.startupCommand.trim() || undefined;
  const startupSnippetId = startupCommand ? startupSnippetFor(startupCommand, snippets, values.startupSnippetId) : undefined;

  let passwordRef: string | undefined;
  let privateKey: string | undefined;
  let privateKeyRef: string | undefined;

  if (values.authMethod === 'password') {
    const keptRef = record?.authMethod === 'password' ? record.passwordRef : undefined;
    passwordRef = await savePassword(
      deps,
      { keptRef, newId: `conn:${id}:password`, label: hostLabel, typed: values.password, connectionId, personal },
      written,
    );
  } else {
    if (personal && record?.passwordRef) await dropSecret(deps, record.passwordRef);
    if (values.keySource === 'path') {
      privateKey = values.privateKey.trim();
    } else if (values.keySource === 'keychain') {
      privateKeyRef = values.privateKeyRef.trim();
      if (personal) deps.relinkSecret(privateKeyRef, undefined, 'KEY', connectionId);
    } else if (personal) {
      privateKeyRef = await writeSecret(
        deps,
        {
          id: `conn:${id}:ssh_key`,
          label: values.newPrivateKeyLabel.trim(),
          kind: values.newPrivateKeyKind,
          value: values.newPrivateKeyValue,
          publicKey: values.newPublicKey.trim() || null,
          connectionId,
        },
        written,
      );
    } else {
      privateKeyRef = record?.privateKeyRef;
    }
  }

  let proxy: HostProxy | undefined;
  if (values.useProxy) {
    const proxyLabel = `${values.name !== '' ? values.name : hostLabel} proxy`;
    const proxyPasswordRef = await savePassword(
      deps,
      {
        keptRef: record?.proxy?.passwordRef,
        newId: `conn:${id}:proxy_password`,
        label: proxyLabel,
        typed: values.proxyPassword,
        connectionId,
        personal,
      },
      written,
    );
    const proxyPort = values.proxyPort.trim() === '' ? proxyDefaultPort(values.proxyType) : Number(values.proxyPort.trim());
    proxy = { type: values.proxyType, host: values.proxyHost.trim(), port: proxyPort };
    const proxyUser = values.proxyUsername.trim();
    if (proxyUser !== '') proxy.username = proxyUser;
    if (proxyPasswordRef) proxy.passwordRef = proxyPasswordRef;
  } else if (personal && record?.proxy?.passwordRef) {
    await dropSecret(deps, record.proxy.passwordRef);
  }

  // Keys set to undefined remove stale fields when the store merges an edit.
  const result: HostRecordInput = {
    id,
    name: values.name,
    protocol: values.protocol,
    host: values.host,
    port,
    username: values.username,
    domain: values.domain.trim() || undefined,
    authMethod: values.authMethod,
    passwordRef,
    privateKey,
    privateKeyRef,
    groups: groups.length > 0 ? groups : undefined,
    group: groups[0],
    tags: tags.length > 0 ? tags : undefined,
    startupCommand,
    startupSnippetId,
    encoding: values.encoding,
    proxy,
  };
  if (record) {
    for (const key of [
      'sourceScope',
      'sharedOriginId',
      'teamId',
      'teamName',
      'readOnly',
      'createdAt',
      'updatedAt',
      'lastConnected',
    ] as const) {
      if (record[key] !== undefined) (result as Record<string, unknown>)[key] = record[key];
    }
  }
  return result;
}

export interface HostSubmitDeps extends HostSaveDeps {
  addConnection: (record: HostRecordInput) => string;
  updateConnection: (id: string, patch: HostRecordInput) => void;
  recordChange: (action: 'created' | 'updated', host: HostRecordInput & Pick<HostRecord, 'name' | 'host' | 'port' | 'username'>) => void;
}

/** Saves a personal host: new hosts are added, edited ones updated, and the change is logged. */
export async function submitHost(input: HostSaveInput, deps: HostSubmitDeps): Promise<string> {
  const built = await buildHostRecord(input, deps);
  const host = built as HostRecordInput & Pick<HostRecord, 'id' | 'name' | 'host' | 'port' | 'username'>;
  if (input.record) {
    deps.updateConnection(host.id, host);
    deps.recordChange('updated', host);
    return host.id;
  }
  const id = deps.addConnection(host);
  deps.recordChange('created', host);
  return id;
}
