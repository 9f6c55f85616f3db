import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { RunningAccountService } from '../../../tests/fixtures/account-service/server.mjs';
import { completeSignIn, signOut } from '../account/authSessionStore';
import { setUpFakeAccountService } from '../account/testing';
import { installAccountVaultKeySource } from '../account/vaultKeySource';
import { HostEditorDialog } from './HostEditorDialog';
import { useConnectionStore, type HostRecord } from './connectionStore';
import { editorSaveDeps } from './hostEditorServices';
import { initialFormValues, type HostFormValues } from './hostForm';
import type { FakeBridge } from '../test/fakeBridge';
import { saveNewHostToTeam, teamHostFromForm } from './teamHostEditor';
import { fromTeamEntry, updateTeamHost } from './teamHosts';
import { useTeamSharingStore } from '../teams/teamSharingStore';

const KEYCHAIN_WRITES = ['keychain_upsert_secret', 'keychain_delete_entry'];

const teamRecord = (id: string, canWrite = true) => ({
  id,
  name: id.toUpperCase(),
  role: canWrite ? 'owner' : 'member',
  member_count: 1,
  can_write: canWrite,
});

const newHost = (patch: Partial<HostFormValues>): HostFormValues => ({
  ...initialFormValues(),
  name: 'web',
  host: '10.0.0.9',
  username: 'root',
  password: 'typed-pw',
  ...patch,
});

describe('the host editor and team hosts', () => {
  let fake: RunningAccountService;
  let bridge: FakeBridge;
  let ada: string;

  setUpFakeAccountService((service, keychain) => {
    fake = service;
    bridge = keychain.bridge;
    keychain.secrets.set('conn:k1:ssh_key', 'KEYCHAIN KEY');
    useTeamSharingStore.setState({ teams: [], activeTeamId: null });
    installAccountVaultKeySource();
    ada = fake.addUser({ username: 'ada', email: 'ada@example.test' }).id;
  });
  beforeEach(async () => {
    await completeSignIn(fake.issueTokens(ada));
    // The session's own refresh token is no host secret.
    bridge.calls.length = 0;
  });
  afterEach(async () => {
    cleanup();
    for (const end = Date.now() + 30_000; fake.inFlight > 0 && Date.now() < end;) await new Promise((resolve) => setTimeout(resolve, 10));
  });

  const deps = () => ({ ...editorSaveDeps([]), newId: () => 'n1' });
  const puts = () => fake.requests({ method: 'PUT' });

  describe('where a new host may go', () => {
    it.each([
      ['a read-only team', 'read-only', false],
      ['a team that is not in the list', 'unlisted', false],
      ['no team at all', '', false],
      ['a writable team while signed out', 'writable', true],
    ])('%s is refused with "Please select a team" and nothing is written', async (_, choice, signedOut) => {
      const writable = fake.addTeam({ name: 'W', owner: ada });
      const readOnly = fake.addTeam({ name: 'R', owner: ada });
      useTeamSharingStore.setState({ teams: [teamRecord(writable), teamRecord(readOnly, false)], activeTeamId: writable });
      if (signedOut) {
        await signOut();
        bridge.calls.length = 0;
      }
      const teamId = { 'read-only': readOnly, unlisted: 'gone', '': '', writable }[choice]!;
      await expect(saveNewHostToTeam(teamId, { values: newHost({}), snippets: [] }, deps())).rejects.toThrow('Please select a team');
      expect(puts()).toEqual([]);
      expect(bridge.commands().filter((cmd) => KEYCHAIN_WRITES.includes(cmd))).toEqual([]);
      expect(useConnectionStore.getState().connections).toEqual([]);
    });

    it.each([
      ['the active team', true],
      ['a writable team that is not active', false],
    ])('a host saved to %s lands in that team only', async (_, active) => {
      const target = fake.addTeam({ name: 'Target', owner: ada });
      const other = fake.addTeam({ name: 'Other', owner: ada, connections: [{ id: 'o1', name: 'kept' }] });
      useTeamSharingStore.setState({ teams: [teamRecord(target), teamRecord(other)], activeTeamId: active ? target : other });
      const before = [fromTeamEntry({ id: 'o1', name: 'kept' }, other, { name: 'Other', can_write: true })];
      useConnectionStore.getState().setSharedConnections(before);
      await saveNewHostToTeam(target, { values: newHost({}), snippets: [] }, deps());
      expect(fake.teamOf(target)!.connections).toEqual([expect.objectContaining({ id: 'n1', name: 'web', sharedPassword: 'typed-pw' })]);
      expect(fake.teamOf(other)!.connections).toEqual([{ id: 'o1', name: 'kept' }]);
      const shared = useConnectionStore.getState().sharedConnections.map((h) => h.id);
      expect(shared).toEqual(active ? [`team:${target}:n1`] : [`team:${other}:o1`]);
      expect(useConnectionStore.getState().connections).toEqual([]);
    });
  });

  it.each<[string, Partial<HostFormValues>, Record<string, unknown>, string[], string[]]>([
    ['a typed password', {}, { sharedPassword: 'typed-pw' }, [], ['conn:n1:password']],
    [
      'key text in the path field',
      { authMethod: 'key', keySource: 'path', privateKey: '-----BEGIN KEY-----\nA\n' },
      { sharedPrivateKey: '-----BEGIN KEY-----\nA\n' },
      ['privateKey', 'sharedPassword'],
      [],
    ],
    [
      'a new keychain key',
      { authMethod: 'key', keySource: 'newKeychain', newPrivateKeyLabel: 'lbl', newPrivateKeyValue: 'NEW KEY' },
      { sharedPrivateKey: 'NEW KEY' },
      ['privateKey'],
      ['conn:n1:ssh_key'],
    ],
    [
      'an existing keychain key',
      { authMethod: 'key', keySource: 'keychain', privateKeyRef: 'conn:k1:ssh_key' },
      { sharedPrivateKey: 'KEYCHAIN KEY' },
      [],
      [],
    ],
    [
      'a typed proxy password',
      { useProxy: true, proxyType: 'http', proxyHost: 'proxy', proxyPort: '8080', proxyPassword: 'proxy-pw' },
      { sharedPassword: 'typed-pw', proxy: { type: 'http', host: 'proxy', port: 8080, sharedPassword: 'proxy-pw' } },
      [],
      ['conn:n1:password', 'conn:n1:proxy_password'],
    ],
  ])('a new team host with %s shares it in clear', async (_, patch, expected, absent, written) => {
    const teamId = fake.addTeam({ name: 'Ops', owner: ada });
    useTeamSharingStore.setState({ teams: [teamRecord(teamId)], activeTeamId: teamId });
    await saveNewHostToTeam(teamId, { values: newHost(patch), snippets: [] }, deps());
    const [entry] = fake.teamOf(teamId)!.connections;
    expect(entry).toMatchObject(expected);
    for (const field of absent) expect(entry).not.toHaveProperty(field);
    // This device's entries stay its own: the team's copy names none of them.
    expect(JSON.stringify(entry)).not.toMatch(/Ref"/);
    const upserts = bridge.calls.filter((c) => c.cmd === 'keychain_upsert_secret').map((c) => (c.args.payload as { id: string }).id);
    // A new team host also keeps this device's own entries, as a personal one would.
    expect(upserts).toEqual(written);
  });

  describe('editing a team host', () => {
    const seeded = {
      id: 's1',
      name: 'db',
      host: 'h',
      port: 22,
      username: 'u',
      protocol: 'ssh',
      authMethod: 'password',
      encoding: 'utf-8',
      sharedPassword: 'old-pw',
      passwordRef: 'conn:s1:password',
      proxy: { type: 'ssh', host: 'jump', port: 22, username: 'j', passwordRef: 'conn:s1:proxy_password', sharedPassword: 'old-proxy' },
    };

    async function edit(teamId: string, patch: Partial<HostFormValues>) {
      const host = useConnectionStore.getState().sharedConnections[0] as HostRecord;
      const values = { ...initialFormValues(host), ...patch };
      bridge.calls.length = 0;
      const record = await teamHostFromForm(host, { values, snippets: [] }, editorSaveDeps([]));
      await updateTeamHost(record);
      return fake.teamOf(teamId)!.connections;
    }

    it.each<[string, Partial<HostFormValues>, Record<string, unknown>, string[]]>([
      [
        'nothing typed keeps the shared secrets',
        {},
        { sharedPassword: 'old-pw', proxy: expect.objectContaining({ sharedPassword: 'old-proxy' }) },
        ['passwordRef'],
      ],
      ['a typed password replaces the shared one', { password: 'new-pw' }, { sharedPassword: 'new-pw' }, ['passwordRef']],
      [
        'a typed proxy password replaces the shared one',
        { proxyPassword: 'new-proxy' },
        { proxy: expect.objectContaining({ sharedPassword: 'new-proxy' }) },
        [],
      ],
      [
        'key text in the path field becomes the shared key',
        { authMethod: 'key', keySource: 'path', privateKey: 'PATH FIELD KEY' },
        { sharedPrivateKey: 'PATH FIELD KEY' },
        ['privateKey', 'sharedPassword', 'passwordRef'],
      ],
      [
        'a chosen keychain key is shared by its text',
        { authMethod: 'key', keySource: 'keychain', privateKeyRef: 'conn:k1:ssh_key' },
        { sharedPrivateKey: 'KEYCHAIN KEY' },
        ['sharedPassword'],
      ],
    ])('%s, in place and without keychain writes', async (_, patch, expected, absent) => {
      const teamId = fake.addTeam({ name: 'Ops', owner: ada, connections: [seeded, { id: 's2', name: 'other' }] });
      useTeamSharingStore.setState({ teams: [teamRecord(teamId)], activeTeamId: teamId });
      useConnectionStore
        .getState()
        .setSharedConnections(fake.teamOf(teamId)!.connections.map((e) => fromTeamEntry(e, teamId, { name: 'Ops', can_write: true })));
      const stored = await edit(teamId, patch);
      expect(stored.map((e) => e.id)).toEqual(['s1', 's2']);
      expect(stored[0]).toMatchObject({ name: 'db', ...expected });
      for (const field of absent) expect(stored[0]).not.toHaveProperty(field);
      expect(stored[0]).not.toHaveProperty('sourceScope');
      expect(JSON.stringify(stored[0])).not.toMatch(/Ref"/);
      expect(bridge.commands().filter((cmd) => KEYCHAIN_WRITES.includes(cmd))).toEqual([]);
      expect(useConnectionStore.getState().connections).toEqual([]);
    });

    it('a read-only team is not written', async () => {
      const teamId = fake.addTeam({ name: 'Ops', owner: ada, connections: [seeded] });
      useTeamSharingStore.setState({ teams: [teamRecord(teamId, false)], activeTeamId: teamId });
      useConnectionStore.getState().setSharedConnections([fromTeamEntry(seeded, teamId, { name: 'Ops', can_write: false })]);
      const stored = await edit(teamId, { password: 'new-pw' });
      expect(stored[0]).toMatchObject({ sharedPassword: 'old-pw' });
      expect(puts()).toEqual([]);
    });
  });

  it.each([
    ['a personal host', 'Personal Space', 'INPUT', '~/.ssh/id_rsa'],
    ['a host bound for a team', 'Team Space', 'TEXTAREA', 'Paste your SSH private key here (PEM/OpenSSH)...'],
  ])('the key path field of %s', async (_, space, tag, placeholder) => {
    const teamId = fake.addTeam({ name: 'Ops', owner: ada });
    useTeamSharingStore.setState({ teams: [teamRecord(teamId)], activeTeamId: teamId });
    render(<HostEditorDialog open editingId={null} onClose={() => {}} />);
    fireEvent.change(screen.getByLabelText('Save To'), { target: { value: space === 'Team Space' ? 'team' : 'personal' } });
    fireEvent.change(screen.getByLabelText('Auth Method'), { target: { value: 'key' } });
    const field = await screen.findByRole('textbox', { name: 'Private key file path' });
    expect(field.tagName).toBe(tag);
    expect(field).toHaveAttribute('placeholder', placeholder);
  });
});
