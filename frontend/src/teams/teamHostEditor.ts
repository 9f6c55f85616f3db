import { useAuthSessionStore } from '../account/authSessionStore';
import type { HostRecord } from '../hosts/connectionStore';
import type { HostFormValues } from '../hosts/hostForm';
import { buildHostRecord, type HostSaveDeps, type HostSaveInput } from '../hosts/hostSave';
import { resolve_secret_values } from '../keychain/resolveSecrets';
import { t } from '../shell/i18n';
import { addHostToTeam } from './teamHosts';
import { useTeamSharingStore } from './teamSharingStore';

/** The teams a new host may be saved to. */
export function writableTeams() {
  return useTeamSharingStore.getState().teams.filter((team) => team.can_write);
}

/**
 * A new host saved to a team: its personal keychain entries are written as for a personal
 * host, and the team's copy carries the typed secrets in clear so members can connect.
 */
export async function saveNewHostToTeam(
  teamId: string,
  input: Pick<HostSaveInput, 'values' | 'snippets'>,
  deps: HostSaveDeps,
): Promise<void> {
  const values: HostFormValues = input.values;
  if (!writableTeams().some((team) => team.id === teamId) || !useAuthSessionStore.getState().accessToken) {
    throw new Error(t('connections.form.error.teamRequired'));
  }
  const record = await buildHostRecord(input, deps);
  const shared: Record<string, unknown> = { ...record };
  if (values.authMethod === 'password' && values.password.trim() !== '') shared.sharedPassword = values.password.trim();
  if (values.authMethod === 'key') {
    if (values.keySource === 'newKeychain' && values.newPrivateKeyValue !== '') shared.sharedPrivateKey = values.newPrivateKeyValue;
    else if (values.keySource === 'keychain' && record.privateKeyRef) {
      const resolved = await resolve_secret_values({ ...record, sourceScope: 'personal', readOnly: false } as HostRecord);
      if (resolved.privateKeySecret) shared.sharedPrivateKey = resolved.privateKeySecret;
    }
  }
  if (record.proxy && values.proxyPassword.trim() !== '') shared.proxy = { ...record.proxy, sharedPassword: values.proxyPassword.trim() };
  await addHostToTeam(teamId, shared);
}

/**
 * An edited team host from the form: nothing goes to this device's keychain; typed secrets
 * replace the shared ones, untouched ones stay the record's.
 */
export async function teamHostFromForm(
  record: HostRecord,
  input: Pick<HostSaveInput, 'values' | 'snippets'>,
  deps: HostSaveDeps,
): Promise<HostRecord> {
  const { values } = input;
  const built = await buildHostRecord({ ...input, record }, { ...deps, desktop: false });
  const result: Record<string, unknown> = { ...record, ...built };
  delete result.passwordRef;
  if (values.authMethod === 'password') result.sharedPassword = values.password.trim() || record.sharedPassword;
  else delete result.sharedPassword;
  if (values.authMethod === 'key') {
    const typedKey = values.keySource === 'newKeychain' ? values.newPrivateKeyValue : '';
    if (typedKey || record.sharedPrivateKey) result.sharedPrivateKey = typedKey || record.sharedPrivateKey;
  }
  if (built.proxy) {
    const typed = values.proxyPassword.trim();
    const kept = record.proxy?.sharedPassword;
    result.proxy = { ...built.proxy, passwordRef: record.proxy?.passwordRef, ...(typed || kept ? { sharedPassword: typed || kept } : {}) };
  }
  return result as unknown as HostRecord;
}
