import { z } from 'zod';
import type { Translate } from '../shell/i18n';
import type { HostRecord } from './connectionStore';

export type FormProtocol = 'ssh' | 'telnet' | 'rdp';
export type KeySource = 'path' | 'keychain' | 'newKeychain';
export type FormProxyType = 'socket' | 'http' | 'ssh';

/** The editor's fields; ports are kept as typed so an empty or odd value reaches validation. */
export interface HostFormValues {
  name: string;
  protocol: FormProtocol;
  host: string;
  port: string;
  username: string;
  domain: string;
  authMethod: 'password' | 'key';
  password: string;
  privateKey: string;
  keySource: KeySource;
  privateKeyRef: string;
  newPrivateKeyLabel: string;
  newPrivateKeyKind: 'KEY' | 'FIDO2';
  newPublicKey: string;
  newPrivateKeyValue: string;
  groups: string[];
  tags: string[];
  startupCommand: string;
  startupSnippetId: string;
  encoding: string;
  useProxy: boolean;
  proxyType: FormProxyType;
  proxyHost: string;
  proxyPort: string;
  proxyUsername: string;
  proxyPassword: string;
}

export const ENCODINGS: readonly { value: string; label: string }[] = [
  { value: 'utf-8', label: 'UTF-8' },
  { value: 'gbk', label: 'GBK' },
  { value: 'gb18030', label: 'GB18030' },
  { value: 'big5', label: 'Big5' },
  { value: 'shift_jis', label: 'Shift_JIS' },
  { value: 'euc-kr', label: 'EUC-KR' },
];

const text = (value: unknown) => (typeof value === 'string' ? value : '');
const portText = (value: unknown) => (typeof value === 'number' && Number.isFinite(value) ? String(value) : text(value));

/** The form's values for a new host, or those of the record being edited. */
export function initialFormValues(record?: HostRecord): HostFormValues {
  if (!record) {
    return {
      name: '',
      protocol: 'ssh',
      host: '',
      port: '22',
      username: 'root',
      domain: '',
      authMethod: 'password',
      password: '',
      privateKey: '',
      keySource: 'path',
      privateKeyRef: '',
      newPrivateKeyLabel: '',
      newPrivateKeyKind: 'KEY',
      newPublicKey: '',
      newPrivateKeyValue: '',
      groups: [],
      tags: [],
      startupCommand: '',
      startupSnippetId: '',
      encoding: 'utf-8',
      useProxy: false,
      proxyType: 'socket',
      proxyHost: '',
      proxyPort: String(PROXY_DEFAULT_PORTS.socket),
      proxyUsername: '',
      proxyPassword: '',
    };
  }
  const groups = record.groups && record.groups.length > 0 ? [...record.groups] : record.group ? [record.group] : [];
  const proxy = record.proxy;
  const protocol = (record.protocol || 'ssh') as FormProtocol;
  // Telnet and RDP have neither keys nor proxies; a record that says otherwise (older or synced
  // data) opens as the form can show it, so it can be saved.
  const ssh = protocol === 'ssh';
  return {
    name: text(record.name),
    protocol,
    host: text(record.host),
    port: portText(record.port),
    username: text(record.username),
    domain: text(record.domain),
    authMethod: ssh && record.authMethod === 'key' ? 'key' : 'password',
    password: '',
    privateKey: text(record.privateKey),
    keySource: record.privateKeyRef ? 'keychain' : record.sharedPrivateKey ? 'newKeychain' : 'path',
    privateKeyRef: text(record.privateKeyRef),
    newPrivateKeyLabel: `${record.username}@${record.host}:${record.port}`,
    newPrivateKeyKind: 'KEY',
    newPublicKey: '',
    newPrivateKeyValue: text(record.sharedPrivateKey),
    groups,
    tags: record.tags ? [...record.tags] : [],
    startupCommand: text(record.startupCommand),
    startupSnippetId: text(record.startupSnippetId),
    encoding: record.encoding || 'utf-8',
    useProxy: ssh && proxy !== undefined,
    proxyType: (proxy?.type || 'ssh') as FormProxyType,
    proxyHost: text(proxy?.host),
    proxyPort: portText(proxy?.port) || String(proxyDefaultPort(proxy?.type || 'ssh')),
    proxyUsername: text(proxy?.username),
    proxyPassword: '',
  };
}

/** The usual port of each kind of proxy: SOCKS listens on 1080, an HTTP proxy often on 8080. */
export const PROXY_DEFAULT_PORTS: Record<FormProxyType, number> = { socket: 1080, http: 8080, ssh: 22 };

export function proxyDefaultPort(type: string): number {
  return PROXY_DEFAULT_PORTS[type as FormProxyType] ?? 22;
}

/** The proxy port after a change of proxy type: an empty or default port follows the type. */
export function proxyPortForType(port: string, from: string, to: string): string {
  const trimmed = port.trim();
  return trimmed === '' || trimmed === String(proxyDefaultPort(from)) ? String(proxyDefaultPort(to)) : port;
}

/** The fields a change of protocol rewrites; a typed port survives every other edit. */
export function protocolDefaults(protocol: FormProtocol, username: string, isNew: boolean): Partial<HostFormValues> {
  const blank = username.trim() === '';
  if (protocol === 'telnet') return { authMethod: 'password', useProxy: false, port: '23' };
  if (protocol === 'rdp') {
    const patch: Partial<HostFormValues> = { authMethod: 'password', useProxy: false, port: '3389' };
    if (isNew && (blank || username === 'root')) patch.username = 'administrator';
    return patch;
  }
  if (!isNew) return {};
  const patch: Partial<HostFormValues> = { port: '22' };
  if (blank || username === 'administrator') patch.username = 'root';
  return patch;
}

/** True when the edited record keeps a saved password the user need not type again. */
export function hasStoredPassword(record?: HostRecord): boolean {
  return record !== undefined && record.authMethod === 'password' && Boolean(record.passwordRef || record.sharedPassword);
}

export function hasStoredProxyPassword(record?: HostRecord): boolean {
  return Boolean(record?.proxy && (record.proxy.passwordRef || record.proxy.sharedPassword));
}

const INVALID = 'Invalid input';

// Decimal digits only: Number() would also read "1e3", "0x16" or " 2_2".
function portNumber(value: string): number | undefined {
  const trimmed = value.trim();
  if (!/^[+-]?\d+(\.\d+)?$/.test(trimmed)) return undefined;
  return Number(trimmed);
}

export function isValidPort(value: string): boolean {
  const number = portNumber(value);
  return number !== undefined && Number.isInteger(number) && number >= 1 && number <= 65535;
}

/** Fields whose errors are not drawn under an input; the dialog shows them in its error line. */
export const UNSHOWN_ERROR_FIELDS = ['authMethod', 'useProxy'] as const;

/** The submit-time rules with every message given explicitly. */
export function hostFormSchema(t: Translate, record?: HostRecord) {
  const stored = hasStoredPassword(record);
  // Every rule lives in one refinement so all messages appear together on submit.
  return z.looseObject({ name: z.string(), host: z.string(), username: z.string(), port: z.string() }).superRefine((input, ctx) => {
    const values = input as unknown as HostFormValues;
    const fail = (path: keyof HostFormValues, message: string) => ctx.addIssue({ code: 'custom', path: [path], message });
    if (values.name.length === 0) fail('name', t('connections.form.error.nameRequired'));
    if (values.host.length === 0) fail('host', t('connections.form.error.hostRequired'));
    else if (/\s/.test(values.host.trim())) fail('host', t('connections.form.error.hostSpaces'));
    else if (values.host.trim().startsWith('-')) fail('host', t('connections.form.error.hostDash'));
    if (values.username.length === 0) fail('username', t('connections.form.error.usernameRequired'));
    else if (values.username.trim().startsWith('-')) fail('username', t('connections.form.error.usernameDash'));
    if (!isValidPort(values.port)) fail('port', t('connections.form.error.portInvalid'));
    if (values.protocol === 'rdp' && values.authMethod !== 'password') {
      fail('authMethod', t('connections.form.error.passwordRequired'));
    }
    if (values.authMethod === 'password') {
      if (values.password.trim() === '' && !stored) fail('password', t('connections.form.error.passwordRequired'));
    } else if (values.protocol !== 'rdp') {
      if (values.keySource === 'path' && values.privateKey.trim() === '') {
        fail('privateKey', t('connections.form.error.privateKeyRequired'));
      }
      if (values.keySource === 'keychain' && values.privateKeyRef.trim() === '') {
        fail('privateKeyRef', t('connections.form.error.keychainRequired'));
      }
      if (values.keySource === 'newKeychain') {
        if (values.newPrivateKeyLabel.trim() === '') fail('newPrivateKeyLabel', t('connections.form.error.keychainLabelRequired'));
        if (values.newPrivateKeyValue.trim() === '') fail('newPrivateKeyValue', t('connections.form.error.keychainValueRequired'));
      }
    }
    if (!values.useProxy) return;
    if (values.protocol !== 'ssh') {
      fail('useProxy', t('connections.form.error.proxyUnsupported'));
      return;
    }
    if (values.proxyHost.trim() === '') fail('proxyHost', t('connections.form.error.proxyHostRequired'));
    else if (values.proxyHost.trim().startsWith('-')) fail('proxyHost', t('connections.form.error.hostDash'));
    const port = portNumber(values.proxyPort);
    if (port === undefined) fail('proxyPort', t('connections.form.error.proxyPortRequired'));
    else if (port < 1 || port > 65535) fail('proxyPort', t('connections.form.error.proxyPortInvalid'));
    else if (!Number.isInteger(port)) fail('proxyPort', INVALID);
    if (values.proxyType === 'ssh' && values.proxyUsername.trim() === '') {
      fail('proxyUsername', t('connections.form.error.proxyUsernameRequired'));
    } else if (values.proxyType === 'ssh' && values.proxyUsername.trim().startsWith('-')) {
      fail('proxyUsername', t('connections.form.error.usernameDash'));
    }
  });
}

/** Trimmed, non-empty, first-seen order. */
export function uniqueTrimmed(values: readonly string[]): string[] {
  const seen = new Set<string>();
  for (const value of values) {
    const trimmed = value.trim();
    if (trimmed !== '') seen.add(trimmed);
  }
  return [...seen];
}

const chineseOrder = new Intl.Collator('zh-CN');

/** The distinct groups or tags of all hosts, in Chinese collation order. */
export function knownLabels(hosts: readonly HostRecord[], field: 'groups' | 'tags'): string[] {
  const values: string[] = [];
  for (const host of hosts) {
    if (field === 'groups') values.push(...(host.groups ?? []), ...(host.group ? [host.group] : []));
    else values.push(...(host.tags ?? []));
  }
  return uniqueTrimmed(values.filter((value): value is string => typeof value === 'string')).sort(chineseOrder.compare);
}

/** The keychain index's entry and the mirror's copy, as far as the option list reads them. */
export interface KeyEntryLike {
  id: string;
  label: string;
  kind: string;
  updatedAt?: number;
  deletedAt?: number;
}

export interface KeyOption {
  id: string;
  kind: string;
  label: string;
  text: string;
}

const KEY_KINDS = new Set(['KEY', 'FIDO2']);

/** Keys and FIDO2 entries of the index merged over the mirror's live copies, newest first. */
export function keychainKeyOptions(index: readonly KeyEntryLike[], mirror: readonly KeyEntryLike[]): KeyOption[] {
  const byId = new Map<string, KeyEntryLike>();
  for (const entry of mirror) {
    if (entry.deletedAt === undefined && KEY_KINDS.has(entry.kind)) byId.set(entry.id, entry);
  }
  for (const entry of index) {
    if (KEY_KINDS.has(entry.kind)) byId.set(entry.id, entry);
  }
  return [...byId.values()]
    .sort((a, b) => (b.updatedAt ?? 0) - (a.updatedAt ?? 0))
    .map((entry) => ({
      id: entry.id,
      kind: entry.kind,
      label: entry.label,
      text: `${entry.kind} · ${entry.label || entry.id}`,
    }));
}

export interface SnippetLike {
  id: string;
  title: string;
  description?: string | null;
  body: string;
  tags: string[];
  updatedAt: number;
}

export interface SnippetOption {
  id: string;
  value: string;
  label: string;
  description: string;
}

export function snippetOptions(snippets: readonly SnippetLike[]): SnippetOption[] {
  return [...snippets]
    .sort((a, b) => b.updatedAt - a.updatedAt)
    .map((snippet) => ({
      id: snippet.id,
      value: snippet.body,
      label: snippet.title,
      description: snippet.description || (snippet.tags.length > 0 ? snippet.tags.join(' · ') : snippet.body.split('\n')[0]),
    }));
}

/** The snippet a start-up command stands for: the chosen one while its body still matches, else the first match. */
export function startupSnippetFor(
  command: string,
  options: readonly { id: string; value: string }[],
  chosenId?: string,
): string | undefined {
  const trimmed = command.trim();
  if (trimmed === '') return undefined;
  const chosen = chosenId ? options.find((option) => option.id === chosenId) : undefined;
  if (chosen && chosen.value.trim() === trimmed) return chosen.id;
  return options.find((option) => option.value.trim() === trimmed)?.id;
}
