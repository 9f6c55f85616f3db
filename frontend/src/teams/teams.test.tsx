import { act, cleanup, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { RunningAccountService } from '../../../tests/fixtures/account-service/server.mjs';
import { completeSignIn, signOut, useAuthSessionStore } from '../account/authSessionStore';
import { setAccountRequestLimit } from '../account/cloudApi';
import { setUpFakeAccountService } from '../account/testing';
import { installAccountVaultKeySource } from '../account/vaultKeySource';
import { useConnectionStore, type HostRecord, type HostRecordInput } from '../hosts/connectionStore';
import { mirrorKeychainSecret } from '../keychain/keychainMirror';
import {
  fromTeamEntry,
  patchTeamHost,
  readTeamList,
  removeHostFromTeam,
  shareHostWithTeam,
  startTeamLoaders,
  toTeamEntry,
} from '../hosts/teamHosts';
import { HostEditorDialog } from '../hosts/HostEditorDialog';
import { HostsView } from '../hosts/HostsView';
import { TeamSettingsSection } from './TeamSettingsSection';
import {
  askForTeamList,
  createTeamSharingStore,
  nextActiveTeamId,
  TEAM_SHARING_STORAGE_KEY,
  useTeamSharingStore,
} from './teamSharingStore';
import { invitee, transferTarget } from './useTeamSettings';

const team = (id: string, extra = {}) => ({ id, name: id.toUpperCase(), role: 'owner', member_count: 1, can_write: true, ...extra });

describe('team records', () => {
  it.each([
    ['keeps a listed active team', ['a', 'b'], 'b', 'b'],
    ['an unlisted one gives way to the first team', ['a', 'b'], 'gone', 'a'],
    ['"Personal only" gives way to the first team', ['a'], null, 'a'],
    ['no teams → none', [], 'a', null],
  ])('%s', (_, ids, active, expected) => {
    expect(
      nextActiveTeamId(
        ids.map((id) => team(id)),
        active,
      ),
    ).toBe(expected);
  });

  it.each([
    ['answers in the order asked: the later one stays', ['ask a', 'ask b', 'answer a', 'answer b'], ['b']],
    ['an earlier ask answered last is dropped', ['ask a', 'ask b', 'answer b', 'answer a'], ['b']],
    ['a list written directly makes earlier asks stale', ['ask a', 'write w', 'answer a'], ['w']],
    ['an ask after a direct write is stored', ['write w', 'ask a', 'answer a'], ['a']],
  ])('team list answers: %s', (_, steps, expected) => {
    useTeamSharingStore.setState({ teams: [], activeTeamId: null });
    const asked = new Map<string, ReturnType<typeof askForTeamList>>();
    for (const step of steps) {
      const [what, id] = step.split(' ');
      if (what === 'ask') asked.set(id, askForTeamList());
      else if (what === 'answer') asked.get(id)!.store([team(id)]);
      else useTeamSharingStore.getState().setTeams([team(id)]);
    }
    expect(useTeamSharingStore.getState().teams.map((t) => t.id)).toEqual(expected);
  });

  it('persists only the active team id', () => {
    const store = createTeamSharingStore();
    store.getState().setTeams([team('a')]);
    expect(JSON.parse(localStorage.getItem(TEAM_SHARING_STORAGE_KEY)!).state).toEqual({ activeTeamId: 'a' });
    localStorage.setItem(TEAM_SHARING_STORAGE_KEY, JSON.stringify({ version: 1, state: { teams: [team('x')], activeTeamId: 'x' } }));
    const reloaded = createTeamSharingStore().getState();
    expect(reloaded.teams).toEqual([]);
    expect(reloaded.activeTeamId).toBe('x');
  });

  it.each([
    ['a writable team', { name: 'Ops', can_write: true }, false, 'Ops'],
    ['a read-only team', { name: 'Ops', can_write: false }, true, 'Ops'],
    ['a team without can_write', { name: 'Ops' }, true, 'Ops'],
    ['an unknown team', undefined, true, ''],
  ])('reading an entry of %s', (_, record, readOnly, teamName) => {
    const host = fromTeamEntry({ id: 'h1', name: 'web', sharedPassword: 'pw' }, 'T', record);
    expect(host).toMatchObject({
      id: 'team:T:h1',
      sharedOriginId: 'h1',
      sourceScope: 'team',
      teamId: 'T',
      teamName,
      readOnly,
      sharedPassword: 'pw',
    });
    expect(toTeamEntry(host)).toEqual({ id: 'h1', name: 'web', sharedPassword: 'pw' });
  });

  it.each([
    ['an SSH host', { passwordRef: 'conn:bank:password', privateKeyRef: 'kc:bank-key', certificateRef: 'kc:bank-cert' }],
    ['a Telnet host', { protocol: 'telnet', passwordRef: 'conn:bank:password' }],
    ['an RDP host', { protocol: 'rdp', passwordRef: 'conn:bank:password' }],
    [
      'a jump host',
      { proxy: { type: 'ssh', host: 'j', port: 22, username: 'u', passwordRef: 'conn:bank:password', sharedPassword: 'jp' } },
    ],
    ['a proxy', { proxy: { type: 'http', host: 'p', port: 3128, passwordRef: 'conn:bank:proxy_password' } }],
  ])("an entry of %s names none of the member's keychain entries, read or written", (_, extra) => {
    const host = fromTeamEntry({ id: 'h1', name: 'Team Box', sharedPassword: 'pw', ...extra }, 'T', { name: 'Ops', can_write: true });
    expect(JSON.stringify(host)).not.toMatch(/Ref"/);
    expect(host).toMatchObject({ sharedPassword: 'pw' });
    if ('proxy' in extra) expect(host.proxy).toMatchObject({ host: extra.proxy.host });
    expect(JSON.stringify(toTeamEntry({ ...host, ...extra } as HostRecordInput))).not.toMatch(/Ref"/);
  });

  it('writing a host without an origin keeps its own id', () => {
    expect(toTeamEntry({ id: 'new-1', name: 'x', sourceScope: 'team', readOnly: false })).toEqual({ id: 'new-1', name: 'x' });
  });

  it.each([
    ['bob@example.test', { email: 'bob@example.test' }],
    ['  x@y ', { email: 'x@y' }],
    [' bob ', { username: 'bob' }],
  ])('invite input %j is sent as %j', (input, expected) => {
    expect(invitee(input)).toEqual(expected);
  });

  it.each([
    ['BOB@Example.test', 'u2', 'bob@example.test'],
    ['ada@example.test', null, null],
    ['nobody@example.test', null, null],
  ])('transfer to %s', (input, userId, email) => {
    const members = [
      { user_id: 'u1', email: 'ada@example.test', role: 'owner' },
      { user_id: 'u2', email: 'bob@example.test', role: 'member' },
    ];
    const target = transferTarget(members, input, 'u1');
    expect(target?.user_id ?? null).toBe(userId);
    expect(target?.email ?? null).toBe(email);
  });
});

describe('teams against the service', () => {
  let fake: RunningAccountService;
  let ada: string;
  let bob: string;
  let stop: (() => void) | undefined;

  setUpFakeAccountService((service, keychain) => {
    fake = service;
    keychain.secrets.set('conn:h1:ssh_key', 'KEY TEXT');
    useTeamSharingStore.setState({ teams: [], activeTeamId: null });
    installAccountVaultKeySource();
    ada = fake.addUser({ username: 'ada', email: 'ada@example.test' }).id;
    bob = fake.addUser({ username: 'bob', email: 'bob@example.test' }).id;
  });
  beforeEach(async () => {
    await completeSignIn(fake.issueTokens(ada));
  });
  afterEach(async () => {
    stop?.();
    stop = undefined;
    vi.useRealTimers();
    // Nothing of this test may answer into the next one.
    cleanup();
    for (const end = Date.now() + 30_000; fake.inFlight > 0 && Date.now() < end;) await new Promise((resolve) => setTimeout(resolve, 10));
  });

  const until = async (check: () => boolean) => {
    for (const end = Date.now() + 30_000; !check() && Date.now() < end;) await new Promise((resolve) => setTimeout(resolve, 10));
    expect(check()).toBe(true);
  };

  it('loads the teams, makes the first active when the stored one is gone, and loads its hosts read-only for members', async () => {
    const teamId = fake.addTeam({
      name: 'Ops',
      owner: bob,
      members: [{ user_id: ada, role: 'member' }],
      connections: [{ id: 'h9', name: 'db' }],
    });
    useTeamSharingStore.setState({ activeTeamId: 'stale' });
    stop = startTeamLoaders();
    await until(() => useConnectionStore.getState().sharedConnections.length === 1);
    expect(useTeamSharingStore.getState().activeTeamId).toBe(teamId);
    expect(useConnectionStore.getState().sharedConnections[0]).toMatchObject({ id: `team:${teamId}:h9`, readOnly: true, teamName: 'Ops' });
    await signOut();
    expect(useConnectionStore.getState().sharedConnections).toEqual([]);
    expect(useTeamSharingStore.getState()).toMatchObject({ teams: [], activeTeamId: null });
  });

  it('a failed team list empties the team store', async () => {
    useTeamSharingStore.setState({ teams: [team('a')], activeTeamId: 'a' });
    fake.forceAnswer('GET /api/v1/teams', 500, { error: 'down' });
    stop = startTeamLoaders();
    await until(() => useTeamSharingStore.getState().teams.length === 0 && useTeamSharingStore.getState().activeTeamId === null);
  });

  it('a failed team list does not drop a list asked for after it', async () => {
    fake.forceAnswer('GET /api/v1/teams', 500, { error: 'down' });
    stop = startTeamLoaders();
    // The settings section's reload after creating a team, asked while the loader's list is out.
    const reload = askForTeamList();
    await until(() => fake.inFlight === 0 && fake.requests({ method: 'GET', path: '/api/v1/teams' }).length === 1);
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(reload.store([team('new')])).toBe(true);
    expect(useTeamSharingStore.getState().teams.map((t) => t.id)).toEqual(['new']);
  });

  it('sharing a host sends its resolved secrets in clear; sharing again replaces the copy; removing the last writes an empty list', async () => {
    const teamId = fake.addTeam({ name: 'Ops', owner: ada });
    await mirrorKeychainSecret({ id: 'conn:h1:password', label: 'l', kind: 'PASSWORD', value: 'mirror-pw', connectionId: 'h1' });
    useConnectionStore.getState().addConnection({
      id: 'h1',
      name: 'web',
      host: '10.0.0.1',
      port: 22,
      username: 'root',
      protocol: 'ssh',
      authMethod: 'password',
      encoding: 'utf-8',
      passwordRef: 'conn:h1:password',
      privateKeyRef: 'conn:h1:ssh_key',
    });
    stop = startTeamLoaders();
    await until(() => useTeamSharingStore.getState().activeTeamId === teamId);
    await shareHostWithTeam('h1');
    await shareHostWithTeam('h1');
    const stored = fake.teamOf(teamId)!.connections;
    expect(stored).toHaveLength(1);
    expect(stored[0]).toMatchObject({ id: 'h1', name: 'web', sharedPassword: 'mirror-pw', sharedPrivateKey: 'KEY TEXT' });
    // The sharer's references would tell members' hosts which of their entries to read.
    for (const field of ['sourceScope', 'passwordRef', 'privateKeyRef']) expect(stored[0]).not.toHaveProperty(field);
    expect(useConnectionStore.getState().sharedConnections.map((h) => h.id)).toEqual([`team:${teamId}:h1`]);
    expect(useConnectionStore.getState().connections[0]).not.toHaveProperty('sharedPassword');
    await removeHostFromTeam(`team:${teamId}:h1`);
    expect(fake.requests({ method: 'PUT' }).at(-1)?.body).toEqual({ connections: [] });
  });

  it.each([
    ['another team is active', 'other'],
    ['no team is active', null],
    ["the host's own team is active", 'own'],
  ] as const)("a team host's connection facts change only its own entry in its own team when %s", async (_name, active) => {
    const own = fake.addTeam({
      name: 'Ops',
      owner: ada,
      connections: [
        { id: 'h1', name: 'web', host: '10.0.0.1' },
        { id: 'h2', name: 'db' },
      ],
    });
    const other = fake.addTeam({ name: 'Dev', owner: ada, connections: [{ id: 'd1', name: 'dev', sharedPassword: 'dev-pw' }] });
    const activeId = active === 'own' ? own : active === 'other' ? other : null;
    useTeamSharingStore.setState({ teams: [team(own, { name: 'Ops' }), team(other, { name: 'Dev' })], activeTeamId: activeId });
    const shown = activeId === null ? [] : readTeamList(fake.teamOf(activeId)!.connections, activeId, { name: '', can_write: true });
    useConnectionStore.getState().setSharedConnections(shown);
    const host = fromTeamEntry({ id: 'h1', name: 'web', host: '10.0.0.1' }, own, { name: 'Ops', can_write: true }) as HostRecord;
    await patchTeamHost(host, { lastConnected: 1234, detectedOs: 'linux' });
    const stored = fake.teamOf(own)!.connections;
    expect(stored.map((e) => e.id)).toEqual(['h1', 'h2']);
    expect(stored[0]).toMatchObject({ id: 'h1', name: 'web', lastConnected: 1234, detectedOs: 'linux' });
    expect(stored[0]).not.toHaveProperty('teamId');
    expect(fake.teamOf(other)!.connections).toEqual([{ id: 'd1', name: 'dev', sharedPassword: 'dev-pw' }]);
    // The list in memory is the active team's and stays so.
    const inMemory = useConnectionStore.getState().sharedConnections.map((h) => h.id);
    expect(inMemory).toEqual(activeId === null ? [] : activeId === own ? [`team:${own}:h1`, `team:${own}:h2`] : [`team:${other}:d1`]);
  });

  it("a team host's facts are not written when its team's list cannot be read", async () => {
    const own = fake.addTeam({ name: 'Ops', owner: ada, connections: [{ id: 'h1', name: 'web' }] });
    fake.forceAnswer(`GET /api/v1/teams/${own}/connections`, 500, { error: 'down' });
    const host = fromTeamEntry({ id: 'h1', name: 'web' }, own, { name: 'Ops', can_write: true }) as HostRecord;
    await patchTeamHost(host, { lastConnected: 1 });
    expect(fake.requests({ method: 'PUT' })).toEqual([]);
    expect(fake.teamOf(own)!.connections).toEqual([{ id: 'h1', name: 'web' }]);
  });

  describe('switching teams', () => {
    const personal = {
      id: 'p1',
      name: 'mine',
      host: 'p.lan',
      port: 22,
      username: 'u',
      protocol: 'ssh',
      authMethod: 'password',
      encoding: 'utf-8',
    } as const;
    let alpha: string;
    let beta: string;

    async function startOnAlpha() {
      alpha = fake.addTeam({ name: 'Alpha', owner: ada, connections: [{ id: 'a1', name: 'alpha-web', sharedPassword: 'alpha-pw' }] });
      beta = fake.addTeam({ name: 'Beta', owner: ada, connections: [{ id: 'b1', name: 'beta-db' }] });
      useConnectionStore.getState().addConnection(personal);
      useTeamSharingStore.setState({ activeTeamId: alpha });
      stop = startTeamLoaders();
      await until(() => useConnectionStore.getState().sharedConnections.some((h) => h.id === `team:${alpha}:a1`));
    }

    const shownIds = () => useConnectionStore.getState().sharedConnections.map((h) => h.id);

    it.each([
      ["Remove from Team on the old team's host is refused", () => removeHostFromTeam(`team:${alpha}:a1`), ['b1']],
      ["Share to Team adds to the new team's own list", () => shareHostWithTeam('p1'), ['b1', 'p1']],
    ])('at a switch the old hosts go at once; %s once the new list has arrived', async (_name, act, expected) => {
      await startOnAlpha();
      const release = fake.holdAnswers(`GET /api/v1/teams/${beta}/connections`);
      useTeamSharingStore.getState().setActiveTeamId(beta);
      expect(shownIds()).toEqual([]);
      const acting = act().then(
        () => null,
        (error: Error) => error.message,
      );
      await until(() => fake.requests({ method: 'GET', path: `/api/v1/teams/${beta}/connections` }).length === 1);
      expect(fake.requests({ method: 'PUT' })).toEqual([]);
      release();
      const failure = await acting;
      expect(failure).toBe(expected.length === 1 ? "The team's host list is still loading. Try again in a moment." : null);
      expect(shownIds()).toEqual(expected.map((id) => `team:${beta}:${id}`));
      expect(fake.teamOf(beta)!.connections.map((e) => e.id)).toEqual(expected);
      expect(JSON.stringify(fake.teamOf(beta)!.connections)).not.toContain('alpha');
      expect(fake.teamOf(alpha)!.connections.map((e) => e.id)).toEqual(['a1']);
    });

    it("a write still out at a switch does not bring the old team's hosts back", async () => {
      await startOnAlpha();
      const releasePut = fake.holdAnswers(`PUT /api/v1/teams/${alpha}/connections`);
      const releaseGet = fake.holdAnswers(`GET /api/v1/teams/${beta}/connections`);
      const sharing = shareHostWithTeam('p1');
      await until(() => fake.requests({ method: 'PUT' }).length === 1);
      useTeamSharingStore.getState().setActiveTeamId(beta);
      releasePut();
      await sharing;
      expect(shownIds()).toEqual([]);
      releaseGet();
      await until(() => shownIds().length === 1);
      expect(shownIds()).toEqual([`team:${beta}:b1`]);
    });

    it('a renewal whose team list no longer holds the active team empties its hosts at once', async () => {
      await startOnAlpha();
      fake.teamOf(alpha)!.members.delete(ada);
      const release = fake.holdAnswers(`GET /api/v1/teams/${beta}/connections`);
      await completeSignIn(fake.issueTokens(ada));
      await until(() => useTeamSharingStore.getState().activeTeamId === beta);
      expect(shownIds()).toEqual([]);
      const removing = expect(removeHostFromTeam(`team:${alpha}:a1`)).rejects.toThrow('still loading');
      release();
      await removing;
      await until(() => shownIds().length === 1);
      expect(shownIds()).toEqual([`team:${beta}:b1`]);
      expect(fake.requests({ method: 'PUT' })).toEqual([]);
    });

    it('a team write that gets no answer in time fails with a clear message', async () => {
      await startOnAlpha();
      const previous = setAccountRequestLimit(50);
      const release = fake.holdAnswers(`PUT /api/v1/teams/${alpha}/connections`);
      try {
        await expect(shareHostWithTeam('p1')).rejects.toThrow('The account service did not answer in time.');
      } finally {
        release();
        setAccountRequestLimit(previous);
      }
    });
  });

  it('a team write the service refuses shows its message', async () => {
    const teamId = fake.addTeam({ name: 'Ops', owner: ada });
    useConnectionStore.getState().addConnection({
      id: 'h1',
      name: 'web',
      host: 'h',
      port: 22,
      username: 'u',
      protocol: 'ssh',
      authMethod: 'password',
      encoding: 'utf-8',
    });
    stop = startTeamLoaders();
    await until(() => useTeamSharingStore.getState().activeTeamId === teamId);
    fake.forceAnswer(`PUT /api/v1/teams/${teamId}/connections`, 403, undefined);
    await expect(shareHostWithTeam('h1')).rejects.toThrow('Request failed with status 403');
  });

  describe('settings section', () => {
    async function renderSection(teams: ReturnType<typeof team>[]) {
      useTeamSharingStore.setState({ teams, activeTeamId: teams[0]?.id ?? null });
      render(<TeamSettingsSection />);
    }

    it('invites by e-mail or user name with the chosen role and lists the pending invitation', async () => {
      const teamId = fake.addTeam({ name: 'Ops', owner: ada });
      await renderSection([team(teamId, { name: 'Ops' })]);
      const user = userEvent.setup();
      const input = screen.getByRole('textbox', { name: 'Enter email or username' });
      await user.type(input, ' bob@example.test ');
      await user.selectOptions(screen.getByRole('combobox', { name: 'Role' }), 'admin');
      await user.click(screen.getByRole('button', { name: 'Send Invite' }));
      const sent = within(await screen.findByRole('list', { name: 'Sent Invitations' }));
      expect(await sent.findByText('bob@example.test')).toBeVisible();
      await user.type(input, 'carol');
      await user.click(screen.getByRole('button', { name: 'Send Invite' }));
      await waitFor(() => expect(fake.requests({ method: 'POST', path: `/api/v1/teams/${teamId}/invitations` })).toHaveLength(2));
      expect(fake.requests({ method: 'POST', path: `/api/v1/teams/${teamId}/invitations` }).map((r) => r.body)).toEqual([
        { role: 'admin', email: 'bob@example.test' },
        { role: 'member', username: 'carol' },
      ]);
      expect(screen.getByRole('combobox', { name: 'Role' })).toHaveValue('member');
    });

    it('the delete dialog accepts the name with spaces around it but not in other letter case', async () => {
      const teamId = fake.addTeam({ name: 'Ops', owner: ada });
      await renderSection([team(teamId, { name: 'Ops' })]);
      const user = userEvent.setup();
      await user.click(screen.getByRole('button', { name: 'Delete Team' }));
      const dialog = within(await screen.findByRole('dialog'));
      const box = dialog.getByRole('textbox');
      await user.type(box, 'ops');
      await user.click(dialog.getByRole('button', { name: 'Confirm Delete' }));
      expect(dialog.getByRole('alert')).toHaveTextContent('Team name does not match. Please enter "Ops" and try again.');
      expect(fake.teamOf(teamId)).toBeDefined();
      await user.clear(box);
      await user.type(box, '  Ops ');
      await user.click(dialog.getByRole('button', { name: 'Confirm Delete' }));
      await waitFor(() => expect(fake.teamOf(teamId)).toBeUndefined());
      await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    });

    it('refuses a transfer to oneself and sends the stored e-mail of another member', async () => {
      const teamId = fake.addTeam({ name: 'Ops', owner: ada, members: [{ user_id: bob, role: 'member' }] });
      await renderSection([team(teamId, { name: 'Ops', member_count: 2 })]);
      const user = userEvent.setup();
      await screen.findByText('bob@example.test');
      await user.click(screen.getByRole('button', { name: 'Transfer Ownership' }));
      const dialog = within(await screen.findByRole('dialog'));
      const box = dialog.getByRole('textbox');
      await user.type(box, 'ada@example.test');
      await user.click(dialog.getByRole('button', { name: 'Confirm Transfer' }));
      expect(dialog.getByRole('alert')).toHaveTextContent('Please enter the email of another active member in this team.');
      await user.clear(box);
      await user.type(box, 'BOB@example.TEST');
      expect(dialog.getByText('Transfer team ownership to bob@example.test? You will become an admin after the transfer.')).toBeVisible();
      await user.click(dialog.getByRole('button', { name: 'Confirm Transfer' }));
      await waitFor(() => expect(fake.teamOf(teamId)!.members.get(bob)).toBe('owner'));
      expect(fake.requests({ path: `/api/v1/teams/${teamId}/transfer-ownership` })[0].body).toEqual({ email: 'bob@example.test' });
      await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    });

    it('hides role buttons for the owner and oneself, and accepts an incoming invitation', async () => {
      const other = fake.addTeam({ name: 'Dev', owner: bob });
      fake.addInvitation({ team_id: other, username: 'ada', invited_by_user_id: bob, role: 'member' });
      const mine = fake.addTeam({ name: 'Ops', owner: ada, members: [{ user_id: bob, role: 'admin' }] });
      await renderSection([team(mine, { name: 'Ops', member_count: 2 })]);
      const user = userEvent.setup();
      const members = within(await screen.findByRole('list', { name: 'Members' }));
      await members.findByText('bob@example.test');
      expect(members.getAllByRole('button', { name: 'Make Member' })).toHaveLength(1);
      expect(members.queryByRole('button', { name: 'Make Admin' })).toBeNull();
      expect(await screen.findByText('Invited by bob · Role: MEMBER')).toBeVisible();
      await user.click(screen.getByRole('button', { name: 'Accept' }));
      await waitFor(() => expect(useTeamSharingStore.getState().activeTeamId).toBe(other));
      expect(screen.queryByText('Pending Invitations')).toBeNull();
    });

    it('starts loading 180 ms after the team changes and reuses answers for 15 s', async () => {
      const one = fake.addTeam({ name: 'One', owner: ada });
      const two = fake.addTeam({ name: 'Two', owner: ada });
      vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] });
      await renderSection([team(one, { name: 'One' }), team(two, { name: 'Two' })]);
      const memberLoads = (id: string) => fake.requests({ path: `/api/v1/teams/${id}/members` }).length;
      act(() => void vi.advanceTimersByTime(100));
      act(() => useTeamSharingStore.getState().setActiveTeamId(two));
      act(() => void vi.advanceTimersByTime(179));
      act(() => useTeamSharingStore.getState().setActiveTeamId(one));
      act(() => void vi.advanceTimersByTime(180));
      vi.useRealTimers();
      await until(() => memberLoads(one) === 1);
      expect(memberLoads(two)).toBe(0);
      act(() => useTeamSharingStore.getState().setActiveTeamId(two));
      await until(() => memberLoads(two) === 1);
      act(() => useTeamSharingStore.getState().setActiveTeamId(one));
      await new Promise((resolve) => setTimeout(resolve, 300));
      expect(memberLoads(one)).toBe(1);
    });
  });

  it.each([
    ['a writable team', true, ['Connect', 'Edit', 'Share to Team', 'Delete'], ['Connect', 'Edit', 'Remove from Team']],
    ['a read-only team', false, ['Connect', 'Edit', 'Delete'], ['Connect']],
  ])('the hosts list under %s offers the team actions it allows', async (_, canWrite, personalActions, teamActions) => {
    useTeamSharingStore.setState({ teams: [team('T', { name: 'Ops', can_write: canWrite })], activeTeamId: 'T' });
    useConnectionStore.getState().addConnection({
      id: 'p1',
      name: 'mine',
      host: 'h',
      port: 22,
      username: 'u',
      protocol: 'ssh',
      authMethod: 'password',
      encoding: 'utf-8',
    });
    useConnectionStore
      .getState()
      .setSharedConnections([
        fromTeamEntry(
          { id: 's1', name: 'shared', host: 'h2', port: 22, username: 'u', protocol: 'ssh', authMethod: 'password', encoding: 'utf-8' },
          'T',
          { name: 'Ops', can_write: canWrite },
        ),
      ]);
    render(<HostsView />);
    const user = userEvent.setup();
    for (const [name, expected] of [
      ['mine', personalActions],
      ['shared', teamActions],
    ] as const) {
      // The card's menu button, while its menu is closed.
      await user.click(await screen.findByRole('button', { name: `${name} …`, expanded: false }));
      const menu = await screen.findByRole('menu');
      expect(
        within(menu)
          .getAllByRole('menuitem')
          .map((item) => item.textContent),
      ).toEqual(expected);
      await user.keyboard('{Escape}');
    }
  });

  it('the host editor saves a new host to a chosen team with the typed password shared', async () => {
    const teamId = fake.addTeam({ name: 'Ops', owner: ada });
    useTeamSharingStore.setState({ teams: [team(teamId, { name: 'Ops' })], activeTeamId: teamId });
    const onClose = vi.fn();
    render(<HostEditorDialog open editingId={null} onClose={onClose} />);
    const user = userEvent.setup();
    await user.selectOptions(screen.getByLabelText('Save To'), 'team');
    await user.type(screen.getByLabelText('Name'), 'team-web');
    await user.type(screen.getByLabelText('Host'), '10.0.0.9');
    await user.type(screen.getByLabelText(/^Password/), 'team-pw');
    await user.click(screen.getByRole('button', { name: 'Add Host' }));
    await waitFor(() => expect(onClose).toHaveBeenCalled());
    expect(fake.teamOf(teamId)!.connections).toEqual([expect.objectContaining({ name: 'team-web', sharedPassword: 'team-pw' })]);
    expect(useConnectionStore.getState().connections).toEqual([]);
    expect(useConnectionStore.getState().sharedConnections.map((h) => h.name)).toEqual(['team-web']);
  });

  it('editing a writable team host writes the team list with the new shared password', async () => {
    const teamId = fake.addTeam({
      name: 'Ops',
      owner: ada,
      connections: [
        {
          id: 's1',
          name: 'db',
          host: 'h',
          port: 22,
          username: 'u',
          protocol: 'ssh',
          authMethod: 'password',
          encoding: 'utf-8',
          sharedPassword: 'old-pw',
        },
      ],
    });
    useTeamSharingStore.setState({ teams: [team(teamId, { name: 'Ops' })], activeTeamId: teamId });
    useConnectionStore
      .getState()
      .setSharedConnections(fake.teamOf(teamId)!.connections.map((e) => fromTeamEntry(e, teamId, { name: 'Ops', can_write: true })));
    render(<HostsView />);
    const user = userEvent.setup();
    await user.click(screen.getByRole('button', { name: 'db …' }));
    await user.click(await screen.findByRole('menuitem', { name: 'Edit' }));
    const name = await screen.findByLabelText('Name');
    expect(screen.queryByLabelText('Save To')).toBeNull();
    await user.clear(name);
    await user.type(name, 'db-renamed');
    await user.type(screen.getByLabelText(/^Password/), 'new-pw');
    await user.click(screen.getByRole('button', { name: /Save/ }));
    await waitFor(() =>
      expect(fake.teamOf(teamId)!.connections[0]).toMatchObject({ id: 's1', name: 'db-renamed', sharedPassword: 'new-pw' }),
    );
    expect(fake.teamOf(teamId)!.connections[0]).not.toHaveProperty('passwordRef');
    expect(useConnectionStore.getState().connections).toEqual([]);
  });

  it('a team target takes the key text itself instead of a file path', async () => {
    const teamId = fake.addTeam({ name: 'Ops', owner: ada });
    useTeamSharingStore.setState({ teams: [team(teamId, { name: 'Ops' })], activeTeamId: teamId });
    const onClose = vi.fn();
    render(<HostEditorDialog open editingId={null} onClose={onClose} />);
    const user = userEvent.setup();
    await user.type(screen.getByLabelText('Name'), 'keyed');
    await user.type(screen.getByLabelText('Host'), '10.0.0.8');
    await user.selectOptions(screen.getByLabelText('Auth Method'), 'key');
    expect(screen.getByRole('textbox', { name: 'Private key file path' }).tagName).toBe('INPUT');
    await user.selectOptions(screen.getByLabelText('Save To'), 'team');
    const box = screen.getByRole('textbox', { name: 'Private key file path' });
    expect(box.tagName).toBe('TEXTAREA');
    await user.type(box, 'KEY-LINE-1');
    await user.click(screen.getByRole('button', { name: 'Add Host' }));
    await waitFor(() => expect(onClose).toHaveBeenCalled());
    const [stored] = fake.teamOf(teamId)!.connections;
    expect(stored).toMatchObject({ name: 'keyed', authMethod: 'key', sharedPrivateKey: 'KEY-LINE-1' });
    expect(stored).not.toHaveProperty('privateKey');
  });

  it('the host editor refuses a team save without a team', async () => {
    useTeamSharingStore.setState({ teams: [], activeTeamId: null });
    const onClose = vi.fn();
    render(<HostEditorDialog open editingId={null} onClose={onClose} />);
    const user = userEvent.setup();
    await user.selectOptions(screen.getByLabelText('Save To'), 'team');
    await user.type(screen.getByLabelText('Name'), 'x');
    await user.type(screen.getByLabelText('Host'), 'h');
    await user.type(screen.getByLabelText(/^Password/), 'p');
    await user.click(screen.getByRole('button', { name: 'Add Host' }));
    const error = await screen.findByText('Please select a team');
    expect(error).toBeVisible();
    // Under the team field, not in the dialog's error line.
    expect(error.closest('.field')?.querySelector('select')).toBe(screen.getByLabelText('Team Space'));
    expect(onClose).not.toHaveBeenCalled();
  });

  it('keeps tokens out of local storage while signed in', () => {
    const token = useAuthSessionStore.getState().accessToken!;
    for (let i = 0; i < localStorage.length; i++) expect(localStorage.getItem(localStorage.key(i)!)).not.toContain(token);
  });
});
