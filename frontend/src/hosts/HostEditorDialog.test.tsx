import { act, render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { useLocalConnectionLogStore } from '../logs/localConnectionLogStore';
import { installFakeBridge, type FakeBridge } from '../test/fakeBridge';
import { resetStores } from '../test/stores';
import { useTeamSharingStore } from '../teams/teamSharingStore';
import { useConnectionStore } from './connectionStore';
import { HostEditorDialog } from './HostEditorDialog';

// No pause between keystrokes: the tests run on a busy machine.
const user = userEvent.setup({ delay: null });

let upserts: Record<string, unknown>[];
let failUpsert: string | null;
let releaseUpsert: (() => void) | null;

function desktop(): FakeBridge {
  return installFakeBridge()
    .on('keychain_list_entries', () => [
      { id: 'kc:deploy', label: 'Deploy key', kind: 'FIDO2', connectionId: null, createdAt: 1, updatedAt: 5, lastUsedAt: null },
    ])
    .on('snippets_list', () => [
      { id: 'snip-1', title: 'Uptime', description: null, body: 'uptime', tags: [], folder: null, createdAt: 1, updatedAt: 1 },
    ])
    .on('keychain_upsert_secret', ({ payload }) => {
      upserts.push(payload as Record<string, unknown>);
      if (failUpsert) throw failUpsert;
      if (releaseUpsert === null) return null;
      return new Promise<null>((resolve) => {
        releaseUpsert = () => resolve(null);
      });
    });
}

function renderEditor(editingId: string | null = null) {
  const onClose = vi.fn();
  render(<HostEditorDialog open editingId={editingId} onClose={onClose} />);
  return onClose;
}

// jsdom lacks what the command list measures with.
globalThis.ResizeObserver ??= class {
  observe() {}
  unobserve() {}
  disconnect() {}
};
Element.prototype.scrollIntoView ??= () => {};

const field = (name: string | RegExp) => screen.getByLabelText(name);

beforeEach(() => {
  resetStores();
  useLocalConnectionLogStore.setState({ logs: [] });
  upserts = [];
  failUpsert = null;
  releaseUpsert = null;
});

describe('HostEditorDialog', () => {
  it('creates an SSH host: the typed password goes to the keychain, the record keeps its reference, the log says created', async () => {
    const bridge = desktop();
    const onClose = renderEditor();
    expect(screen.getByRole('heading', { name: 'Add Host' })).toBeInTheDocument();
    await user.type(field('Name'), 'web');
    await user.type(field('Host'), '10.0.0.5');
    await user.type(field(/^Password/), ' s3cret ');
    await user.click(screen.getByRole('button', { name: 'Add Host' }));
    await waitFor(() => expect(onClose).toHaveBeenCalled());

    const [host] = useConnectionStore.getState().connections;
    expect(host).toMatchObject({
      name: 'web',
      host: '10.0.0.5',
      port: 22,
      username: 'root',
      authMethod: 'password',
      passwordRef: `conn:${host.id}:password`,
    });
    expect(JSON.stringify(host)).not.toContain('s3cret');
    expect(upserts).toEqual([
      { id: `conn:${host.id}:password`, label: 'root@10.0.0.5:22', kind: 'PASSWORD', value: 's3cret', connectionId: host.id },
    ]);
    expect(bridge.commands()).toContain('keychain_upsert_secret');
    expect(useLocalConnectionLogStore.getState().logs).toMatchObject([
      {
        action: 'created',
        session_type: 'host',
        connection_name: 'web',
        connection_host: '10.0.0.5',
        connection_port: 22,
        user_id: 'local-user',
      },
    ]);
  });

  it('shows every message of an empty form and writes nothing', async () => {
    desktop();
    renderEditor();
    await user.clear(field('Username'));
    await user.clear(field('Port'));
    await user.click(screen.getByRole('button', { name: 'Add Host' }));
    for (const text of [
      'Name is required',
      'Host is required',
      'Username is required',
      'A port is a whole number from 1 to 65535.',
      'Password is required',
    ]) {
      expect(await screen.findByText(text)).toBeInTheDocument();
    }
    expect(useConnectionStore.getState().connections).toEqual([]);
    expect(upserts).toEqual([]);
  });

  it('applies protocol defaults only on a protocol change; a typed port survives other edits', async () => {
    desktop();
    renderEditor();
    await user.selectOptions(field('Protocol'), 'rdp');
    expect(field('Port')).toHaveValue(3389);
    expect(field('Username')).toHaveValue('administrator');
    expect(screen.queryByLabelText('Network Proxy')).toBeNull();
    expect(screen.getByLabelText('Domain (Optional)')).toBeInTheDocument();
    await user.selectOptions(field('Protocol'), 'ssh');
    expect(field('Port')).toHaveValue(22);
    expect(field('Username')).toHaveValue('root');
    await user.clear(field('Port'));
    await user.type(field('Port'), '2222');
    await user.type(field('Username'), 'x');
    await user.type(field('Name'), 'n');
    expect(field('Port')).toHaveValue(2222);
    await user.selectOptions(field('Protocol'), 'telnet');
    expect(field('Port')).toHaveValue(23);
    expect(field('Username')).toHaveValue('rootx');
  });

  it('edits a saved host without retyping its password: "Saved", same reference, re-linked, logged as updated', async () => {
    desktop();
    useConnectionStore.getState().addConnection({
      id: 'h1',
      name: 'db',
      protocol: 'telnet',
      host: 'db.lan',
      port: 2323,
      username: 'admin',
      authMethod: 'password',
      passwordRef: 'conn:h1:password',
      encoding: 'gbk',
    });
    const onClose = renderEditor('h1');
    expect(screen.getByRole('heading', { name: 'Edit Host' })).toBeInTheDocument();
    expect(field('Port')).toHaveValue(2323);
    expect(screen.getByText('Saved')).toBeInTheDocument();
    await user.clear(field('Name'));
    await user.type(field('Name'), 'db2');
    await user.click(screen.getByRole('button', { name: 'Save Host' }));
    await waitFor(() => expect(onClose).toHaveBeenCalled());
    expect(useConnectionStore.getState().connections).toMatchObject([
      { id: 'h1', name: 'db2', port: 2323, passwordRef: 'conn:h1:password', encoding: 'gbk' },
    ]);
    expect(upserts).toEqual([]);
    expect(useLocalConnectionLogStore.getState().logs[0]).toMatchObject({ action: 'updated', connection_name: 'db2' });
  });

  it.each([
    ['nothing typed: the form follows the new record', false, 'db.new', 'db', false],
    ['something typed: the typing stays and the change is said', true, 'db.lan', 'mine', true],
  ])('the edited host changes elsewhere while open, %s', async (_name, typed, host, name, said) => {
    desktop();
    useConnectionStore.getState().addConnection({
      id: 'h1',
      name: 'db',
      protocol: 'ssh',
      host: 'db.lan',
      port: 22,
      username: 'admin',
      authMethod: 'password',
      encoding: 'utf-8',
    });
    renderEditor('h1');
    if (typed) {
      await user.clear(field('Name'));
      await user.type(field('Name'), 'mine');
    }
    // A sync or a team reload writes a newer copy of the record.
    act(() => useConnectionStore.getState().updateConnection('h1', { host: 'db.new' }));
    await waitFor(() => expect(field('Host')).toHaveValue(host));
    expect(field('Name')).toHaveValue(name);
    expect(screen.queryByText('This host was changed elsewhere while you edited it. Saving keeps what you typed.') !== null).toBe(said);
  });

  it('a new team host follows the active team until the user picks one', async () => {
    desktop();
    useTeamSharingStore.setState({
      teams: [
        { id: 't1', name: 'Ops', role: 'owner', member_count: 1, can_write: true },
        { id: 't2', name: 'Dev', role: 'owner', member_count: 1, can_write: true },
      ],
      activeTeamId: 't1',
    });
    renderEditor();
    await user.selectOptions(field('Save To'), 'team');
    expect(field('Team Space')).toHaveValue('t1');
    act(() => useTeamSharingStore.setState({ activeTeamId: 't2' }));
    await waitFor(() => expect(field('Team Space')).toHaveValue('t2'));
    await user.selectOptions(field('Team Space'), 't1');
    act(() => useTeamSharingStore.setState({ activeTeamId: 't2' }));
    act(() => useTeamSharingStore.setState({ activeTeamId: null }));
    expect(field('Team Space')).toHaveValue('t1');
  });

  it('a failing keychain write keeps the dialog open with its message and stores no host', async () => {
    desktop();
    failUpsert = 'Platform secure storage failure: the keyring is locked';
    const onClose = renderEditor();
    await user.type(field('Name'), 'web');
    await user.type(field('Host'), 'h');
    await user.type(field(/^Password/), 'pw');
    await user.click(screen.getByRole('button', { name: 'Add Host' }));
    expect(await screen.findByText('Platform secure storage failure: the keyring is locked')).toBeInTheDocument();
    expect(onClose).not.toHaveBeenCalled();
    expect(useConnectionStore.getState().connections).toEqual([]);
    expect(useLocalConnectionLogStore.getState().logs).toEqual([]);
  });

  it('a double click while saving adds the host once', async () => {
    desktop();
    releaseUpsert = () => {};
    renderEditor();
    await user.type(field('Name'), 'web');
    await user.type(field('Host'), 'h');
    await user.type(field(/^Password/), 'pw');
    const submit = screen.getByRole('button', { name: 'Add Host' });
    await user.dblClick(submit);
    await waitFor(() => expect(submit).toBeDisabled());
    await user.click(submit);
    releaseUpsert!();
    await waitFor(() => expect(useConnectionStore.getState().connections).toHaveLength(1));
    expect(upserts).toHaveLength(1);
  });

  it('offers keychain keys and snippets; a picked snippet sets the command and its id', async () => {
    desktop();
    const onClose = renderEditor();
    await user.type(field('Name'), 'k');
    await user.type(field('Host'), 'h');
    await user.selectOptions(field('Auth Method'), 'key');
    await user.click(screen.getByLabelText('Use existing key in Keychain'));
    const select = await screen.findByRole('combobox', { name: 'Use existing key in Keychain' });
    await waitFor(() => expect(screen.getByRole('option', { name: 'FIDO2 · Deploy key' })).toBeInTheDocument());
    await user.selectOptions(select, 'kc:deploy');

    await user.click(field('Startup Command (Optional)'));
    await user.click(await screen.findByText('Uptime'));
    expect(field('Startup Command (Optional)')).toHaveValue('uptime');
    expect(screen.getByText('Runs automatically after the terminal connects.')).toBeInTheDocument();

    await user.type(field('Group (Optional)'), ' Prod ,');
    await user.type(field('Tags (Optional)'), 'api{Enter}api{Enter}');
    await user.click(screen.getByRole('button', { name: 'Add Host' }));
    await waitFor(() => expect(onClose).toHaveBeenCalled());
    expect(useConnectionStore.getState().connections[0]).toMatchObject({
      authMethod: 'key',
      privateKeyRef: 'kc:deploy',
      startupCommand: 'uptime',
      startupSnippetId: 'snip-1',
      groups: ['Prod'],
      group: 'Prod',
      tags: ['api'],
    });
    expect(useConnectionStore.getState().connections[0].passwordRef).toBeUndefined();
  });

  it('validates the proxy port', async () => {
    desktop();
    renderEditor();
    await user.type(field('Name'), 'web');
    await user.type(field('Host'), 'h');
    await user.type(field(/^Password/), 'pw');
    await user.click(screen.getByRole('switch', { name: 'Network Proxy' }));
    await user.type(field('Proxy Host'), 'bastion');
    await user.clear(field('Proxy Port'));
    await user.click(screen.getByRole('button', { name: 'Add Host' }));
    expect(await screen.findByText('Proxy port is required')).toBeInTheDocument();
    await user.type(field('Proxy Port'), '70000');
    await user.click(screen.getByRole('button', { name: 'Add Host' }));
    expect(await screen.findByText('Proxy port must be between 1 and 65535')).toBeInTheDocument();
    expect(useConnectionStore.getState().connections).toEqual([]);
  });
});
