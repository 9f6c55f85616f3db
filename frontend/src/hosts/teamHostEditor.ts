import { useAuthSessionStore } from '../account/authSessionStore';
import type { HostRecord } from './connectionStore';
import type { HostFormValues } from './hostForm';
import { buildHostRecord, type HostSaveDeps, type HostSaveInput } from './hostSave';
import { resolve_secret_values } from './resolveSecrets';
import { t } from '../shell/i18n';
import { addHostToTeam } from './teamHosts';
import { useTeamSharingStore } from '../teams/teamSharingStore';

/** The text of a keychain key, from the sync mirror or else the credential store (reads only). */
async function chosenKeyText(ref: string): Promise<string | undefined> {
  if (ref === '') return undefined;
  const resolved = await resolve_secret_values({ id: ref, privateKeyRef: ref, sourceScope: 'personal', readOnly: false } as HostRecord);
  return resolved.privateKeySecret || undefined;
}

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
    if (values.keySource === 'path') {
      // Bound for a team, the path field holds the key text: a path means nothing on a member's machine.
      delete shared.privateKey;
      if (values.privateKey.trim() !== '') shared.sharedPrivateKey = values.privateKey;
    } else if (values.keySource === 'newKeychain' && values.newPrivateKeyValue !== '') shared.sharedPrivateKey = values.newPrivateKeyValue;
    else if (values.keySource === 'keychain' && record.privateKeyRef) {
      const chosen = await chosenKeyText(record.privateKeyRef);
      if (chosen) shared.sharedPrivateKey = chosen;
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
  // Undefined, not deleted: the team list merges the record over the stored host.
  result.passwordRef = undefined;
  if (values.authMethod === 'password') result.sharedPassword = values.password.trim() || record.sharedPassword;
  else result.sharedPassword = undefined;
  if (values.authMethod === 'key') {
    let typedKey = values.keySource === 'newKeychain' ? values.newPrivateKeyValue : '';
    if (values.keySource === 'path') {
      result.privateKey = undefined;
      typedKey = values.privateKey.trim() !== '' ? values.privateKey : '';
    }
    // A newly chosen keychain key replaces the shared text; resolution would keep the old one.
    if (values.keySource === 'keychain' && values.privateKeyRef.trim() !== record.privateKeyRef) {
      typedKey = (await chosenKeyText(values.privateKeyRef.trim())) ?? '';
    }
    if (typedKey || record.sharedPrivateKey) result.sharedPrivateKey = typedKey || record.sharedPrivateKey;
  }
  if (built.proxy) {
    const typed = values.proxyPassword.trim();
    const kept = record.proxy?.sharedPassword;
    result.proxy = { ...built.proxy, passwordRef: record.proxy?.passwordRef, ...(typed || kept ? { sharedPassword: typed || kept } : {}) };
  }
  return result as unknown as HostRecord;
}
