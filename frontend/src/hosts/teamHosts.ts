import { onSignedOut, sessionReady, useAuthSessionStore } from '../account/authSessionStore';
import { accountServiceBaseUrl, getTeamConnections, listTeams, putTeamConnections, type Team } from '../account/cloudApi';
import { errorText } from '../shell/errorText';
import { findConnection, teamHostId, useConnectionStore, type HostRecord, type HostRecordInput } from './connectionStore';
import { resolve_secret_values, withoutKeychainReferences } from './resolveSecrets';
import { recordHostChange } from '../logs/localConnectionLogStore';
import { t } from '../shell/i18n';
import { activeTeam, askForTeamList, useTeamSharingStore } from '../teams/teamSharingStore';

type Loose = Record<string, unknown>;

const TEAM_ONLY_FIELDS = ['sharedOriginId', 'sourceScope', 'teamId', 'teamName', 'readOnly'] as const;

/**
 * A service entry as an in-memory team host of team `teamId`. Keychain references are
 * dropped: written by another member, they would name entries of this member's keychain.
 */
export function fromTeamEntry(entry: Loose, teamId: string, team: Pick<Team, 'name' | 'can_write'> | undefined): HostRecordInput {
  const originId = String(entry.id ?? '');
  return {
    ...(withoutKeychainReferences(entry) as HostRecordInput),
    id: teamHostId(teamId, originId),
    sharedOriginId: originId,
    sourceScope: 'team',
    teamId,
    teamName: team?.name ?? '',
    readOnly: !(team?.can_write ?? false),
  };
}

/** A team host as the service stores it: no team fields, no keychain references, the in-team id. */
export function toTeamEntry(host: HostRecordInput): Loose {
  const entry: Loose = withoutKeychainReferences(host);
  for (const field of TEAM_ONLY_FIELDS) delete entry[field];
  entry.id = host.sharedOriginId || host.id;
  return entry;
}

export function readTeamList(entries: readonly Loose[] | undefined, teamId: string, team: Pick<Team, 'name' | 'can_write'> | undefined) {
  return (entries ?? []).map((entry) => fromTeamEntry(entry, teamId, team));
}

function failure(error: unknown): Error {
  return new Error(errorText(error, { fromObjects: true, elseEmpty: true }) || t('settings.teamShareFailed'));
}

function writableActiveTeam(): Team | undefined {
  const team = activeTeam();
  return team?.can_write ? team : undefined;
}

const token = () => useAuthSessionStore.getState().accessToken;

// The team whose host list `sharedConnections` holds: null while none is loaded (after a
// switch, until the new team's list arrives). Team writes are built only on that list.
let shownTeamId: string | null = null;

function showTeamList(teamId: string, list: HostRecordInput[]): void {
  shownTeamId = teamId;
  useConnectionStore.getState().setSharedConnections(list);
}

function emptyTeamList(): void {
  shownTeamId = null;
  useConnectionStore.getState().setSharedConnections([]);
}

/** The team whose list is in memory, when it is the active team. */
function loadedActiveTeam(team: Team): boolean {
  return shownTeamId === team.id && useTeamSharingStore.getState().activeTeamId === team.id;
}

// The loader's request for a team's list while it is out; settles once its answer is shown.
let pendingList: { teamId: string; settled: Promise<void> } | null = null;

/**
 * The active team's hosts as loaded, once the request for them (if out) has settled; a write
 * built on anything else would reach the wrong team.
 */
async function loadedTeamHosts(team: Team): Promise<HostRecord[]> {
  if (!loadedActiveTeam(team) && pendingList?.teamId === team.id) await pendingList.settled;
  if (!loadedActiveTeam(team)) throw new Error(t('settings.teamHostsLoading'));
  return useConnectionStore.getState().sharedConnections.filter((host) => host.teamId === team.id);
}

/** Writes the whole list to the active team and takes the stored list as the answer. */
export async function storeTeamHosts(list: readonly HostRecordInput[]): Promise<void> {
  const team = activeTeam();
  const access = token();
  if (!team || !access) return;
  if (!loadedActiveTeam(team) || list.some((host) => host.teamId !== team.id)) throw new Error(t('settings.teamHostsLoading'));
  const answer = await putTeamConnections(accountServiceBaseUrl(), access, team.id, list.map(toTeamEntry));
  // A switch while the write was out: the answer is that other team's list, not the one shown.
  if (useTeamSharingStore.getState().activeTeamId === team.id) showTeamList(team.id, readTeamList(answer.connections, team.id, team));
}

/** The shared secrets of a host: clear values so every member can connect, and no references. */
async function withSharedSecrets(host: HostRecord): Promise<HostRecordInput> {
  const resolved = await resolve_secret_values(host);
  const shared: Loose = withoutKeychainReferences<Loose>({ ...host });
  delete shared.password;
  if (resolved.password !== undefined) shared.sharedPassword = resolved.password;
  if (resolved.privateKeySecret !== undefined) shared.sharedPrivateKey = resolved.privateKeySecret;
  if (host.proxy) {
    const proxy: Loose = { ...(shared.proxy as Loose) };
    delete proxy.password;
    const proxyPassword = resolved.proxy?.password ?? host.proxy.sharedPassword;
    if (proxyPassword !== undefined) proxy.sharedPassword = proxyPassword;
    shared.proxy = proxy;
  }
  return shared as HostRecordInput;
}

const sameOrigin = (host: HostRecordInput, originId: string) => (host.sharedOriginId || host.id) === originId;

/** Shares a personal host with the active team; sharing it again replaces the earlier copy. */
export async function shareHostWithTeam(hostId: string): Promise<void> {
  const host = useConnectionStore.getState().connections.find((h) => h.id === hostId);
  const team = writableActiveTeam();
  if (!host || !team || !token()) return;
  try {
    await loadedTeamHosts(team);
    const shared = await withSharedSecrets(host);
    const list = [
      ...(await loadedTeamHosts(team)).filter((h) => !sameOrigin(h, host.id)),
      { ...shared, sharedOriginId: host.id, teamId: team.id, readOnly: false },
    ];
    await storeTeamHosts(list);
  } catch (error) {
    throw failure(error);
  }
  recordHostChange('created', host, team.id);
}

export async function removeHostFromTeam(teamHostIdToRemove: string): Promise<void> {
  const team = writableActiveTeam();
  if (!team || !token()) return;
  let removed: HostRecord | undefined;
  try {
    const hosts = await loadedTeamHosts(team);
    removed = hosts.find((h) => h.id === teamHostIdToRemove);
    // A host of another team (shown before a switch) is not in this team's list.
    if (!removed) throw new Error(t('settings.teamHostsLoading'));
    await storeTeamHosts(hosts.filter((h) => h.id !== teamHostIdToRemove));
  } catch (error) {
    throw failure(error);
  }
  recordHostChange('deleted', removed, team.id);
}

/** The host editor's save of a team host. */
export async function updateTeamHost(record: HostRecord): Promise<void> {
  const team = writableActiveTeam();
  if (!team || !token()) return;
  try {
    if (!(await loadedTeamHosts(team)).some((h) => h.id === record.id)) throw new Error(t('settings.teamHostsLoading'));
    const shared = await withSharedSecrets(record);
    const list = (await loadedTeamHosts(team)).map((h) =>
      h.id === record.id ? { ...h, ...shared, id: h.id, sharedOriginId: h.sharedOriginId, readOnly: !team.can_write } : h,
    );
    await storeTeamHosts(list);
  } catch (error) {
    throw failure(error);
  }
  recordHostChange('updated', record, team.id);
}

/** A new host saved straight into a team from the host editor. */
export async function addHostToTeam(teamId: string, record: HostRecordInput): Promise<void> {
  const access = token();
  if (!access) return;
  const base = accountServiceBaseUrl();
  const current = await getTeamConnections(base, access, teamId);
  const entry = toTeamEntry(record);
  const list = [...(current.connections ?? []).filter((e) => e.id !== entry.id), entry];
  const answer = await putTeamConnections(base, access, teamId, list);
  const state = useTeamSharingStore.getState();
  if (state.activeTeamId === teamId) {
    const team = state.teams.find((t) => t.id === teamId);
    showTeamList(teamId, readTeamList(answer.connections, teamId, team));
  }
  recordHostChange(
    'created',
    { name: record.name ?? '', host: record.host ?? '', port: record.port ?? 22, username: record.username ?? '' },
    teamId,
  );
}

/**
 * Connection facts of a team host (last connection, detected OS): applied in memory and,
 * while signed in, written to the host's own team. That team's list is read from the service
 * and only this host's entry changes: the list in memory belongs to the active team, which
 * may be another one or none. A failed read or write leaves the service as it was.
 */
export async function patchTeamHost(host: HostRecord, patch: HostRecordInput): Promise<HostRecord | undefined> {
  useConnectionStore.getState().updateSharedConnection(host.id, patch);
  let current = findConnection(host.id) ?? host;
  const access = token();
  const teamId = host.teamId;
  if (!access || !teamId) return current;
  const originId = host.sharedOriginId || host.id;
  const facts: Loose = { ...patch };
  for (const field of [...TEAM_ONLY_FIELDS, 'id'] as const) delete facts[field];
  const base = accountServiceBaseUrl();
  try {
    const stored = (await getTeamConnections(base, access, teamId)).connections ?? [];
    if (!stored.some((entry) => String(entry.id ?? '') === originId)) return current;
    const now = Date.now();
    const list = stored.map((entry) => (String(entry.id ?? '') === originId ? { ...entry, ...facts, updatedAt: now } : entry));
    const answer = await putTeamConnections(base, access, teamId, list);
    const state = useTeamSharingStore.getState();
    if (state.activeTeamId === teamId) {
      const team = state.teams.find((t) => t.id === teamId) ?? { name: current.teamName ?? '', can_write: !current.readOnly };
      showTeamList(teamId, readTeamList(answer.connections, teamId, team));
      current = findConnection(host.id) ?? current;
    }
  } catch {
    // The facts stay in memory; the next connection tries again.
  }
  return current;
}

/**
 * The team list and the active team's hosts follow the session: loaded once it is ready,
 * emptied without one; answers overtaken by a newer step are dropped.
 */
export function startTeamLoaders(): () => void {
  let listStep = 0;
  let hostsStep = 0;
  let lastListKey = '';
  let lastHostsKey = '';
  const emptyAll = () => {
    useTeamSharingStore.getState().setTeams([]);
    emptyTeamList();
  };

  const loadTeams = () => {
    const auth = useAuthSessionStore.getState();
    if (!auth.hasHydrated) return;
    const key = JSON.stringify([auth.accessToken, auth.refreshTokenRef, sessionReady(auth)]);
    if (key === lastListKey) return;
    lastListKey = key;
    const mine = ++listStep;
    if (!auth.accessToken && !auth.refreshTokenRef) {
      emptyAll();
      return;
    }
    if (!sessionReady(auth)) return;
    // A list asked for later (the settings section's reload after creating a team) wins.
    const list = askForTeamList();
    listTeams(accountServiceBaseUrl(), auth.accessToken!)
      .then((answer) => {
        if (mine === listStep) list.store(answer.teams ?? []);
      })
      .catch(() => {
        // An empty answer to this ask, not a direct write: a list asked for after it (the
        // settings section's reload after creating a team) must still be stored.
        if (mine === listStep && list.store([])) emptyTeamList();
      });
  };

  const loadHosts = () => {
    const auth = useAuthSessionStore.getState();
    if (!auth.hasHydrated) return;
    const teams = useTeamSharingStore.getState();
    const team = activeTeam(teams);
    const key = JSON.stringify([auth.accessToken, auth.refreshTokenRef, sessionReady(auth), teams.activeTeamId, team ?? null]);
    if (key === lastHostsKey) return;
    lastHostsKey = key;
    const mine = ++hostsStep;
    // Another team (a switch, or a renewal whose team list made another team active): the
    // hosts shown are not its hosts, so none are shown until its own list has arrived.
    if (!teams.activeTeamId || shownTeamId !== teams.activeTeamId) emptyTeamList();
    if (!teams.activeTeamId || !sessionReady(auth) || !team) return;
    const settled = getTeamConnections(accountServiceBaseUrl(), auth.accessToken!, team.id)
      .then((answer) => {
        if (mine === hostsStep) showTeamList(team.id, readTeamList(answer.connections, team.id, team));
      })
      .catch(() => {
        if (mine === hostsStep) emptyTeamList();
      })
      .finally(() => {
        if (pendingList?.settled === settled) pendingList = null;
      });
    pendingList = { teamId: team.id, settled };
  };

  const run = () => {
    loadTeams();
    loadHosts();
  };
  const unsubscribers = [
    useAuthSessionStore.subscribe(run),
    useTeamSharingStore.subscribe(loadHosts),
    onSignedOut(() => {
      useTeamSharingStore.getState().reset();
      emptyTeamList();
    }),
  ];
  run();
  return () => {
    listStep++;
    hostsStep++;
    for (const unsubscribe of unsubscribers) unsubscribe();
  };
}
