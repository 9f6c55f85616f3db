import { fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import userEventBase from '@testing-library/user-event';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { useConnectionStore } from '../hosts/connectionStore';
import { installFakeBridge, type FakeBridge } from '../test/fakeBridge';
import { resetStores } from '../test/stores';
import type { KeychainEntryMeta } from '../keychain/keychainCommands';
import { mirrorKeychainSecret, useKeychainMirrorStore } from '../keychain/keychainMirror';
import { KeychainView } from './KeychainView';
import { signIn } from '../keychain/testVault';

const meta = (id: string, kind: string, label: string, extra: Partial<KeychainEntryMeta> = {}): KeychainEntryMeta => ({
  id,
  label,
  kind,
  connectionId: null,
  createdAt: 1_000,
  updatedAt: 2_000,
  lastUsedAt: null,
  ...extra,
});

let index: KeychainEntryMeta[];

function desktop(): FakeBridge {
  return installFakeBridge()
    .on('keychain_list_entries', () => index)
    .on('keychain_upsert_secret', ({ payload }) => {
      const p = payload as KeychainEntryMeta;
      index = [...index, meta(p.id, p.kind, p.label)];
      return null;
    });
}

// No pause between keys: the typing tests stay quick on a loaded machine.
const userEvent = userEventBase.setup({ delay: null });

const rows = () => screen.queryAllByRole('listitem').map((row) => within(row).getAllByText(/./)[0].textContent);

beforeEach(() => {
  resetStores();
  vi.spyOn(console, 'error').mockImplementation(() => {});
  index = [
    meta('kc:deploy', 'KEY', 'Deploy key', { connectionId: 'h1', updatedAt: 3_000 }),
    meta('conn:h1:password', 'PASSWORD', 'root@web:22'),
    meta('kc:ca', 'CERTIFICATE', 'Company CA'),
  ];
  useConnectionStore
    .getState()
    .setConnections([
      { id: 'h1', name: 'web', host: '10.0.0.5', port: 22, username: 'deployer', authMethod: 'key', createdAt: 1, updatedAt: 1 },
    ]);
});

describe('KeychainView', () => {
  it('without the desktop runtime lists the mirror only, disables every action and calls nothing', async () => {
    useKeychainMirrorStore.getState().upsertEntry({
      id: 'kc:synced',
      label: 'From laptop',
      kind: 'FIDO2',
      encryptedValue: null,
      connectionId: null,
      publicKey: null,
      createdAt: 1,
      updatedAt: 1,
      lastUsedAt: null,
    });
    render(<KeychainView />);
    expect(screen.getByText('Keychain requires the desktop runtime.')).toBeInTheDocument();
    expect(rows()).toEqual(['From laptop']);
    for (const name of ['New', 'Refresh', 'Reveal', 'Delete']) expect(screen.getByRole('button', { name })).toBeDisabled();
  });

  it('lists key-like entries, never passwords, with the linked host, and filters by search', async () => {
    const bridge = desktop();
    render(<KeychainView />);
    await waitFor(() => expect(rows()).toEqual(['Deploy key', 'Company CA']));
    expect(screen.getByText('KEY · deployer@10.0.0.5:22')).toBeInTheDocument();
    expect(screen.getAllByText(/^Updated: .+/)).toHaveLength(2);
    await userEvent.type(screen.getByPlaceholderText('Search by label, host, username, or type...'), 'deployer');
    expect(rows()).toEqual(['Deploy key']);
    await userEvent.clear(screen.getByRole('searchbox'));
    await userEvent.type(screen.getByRole('searchbox'), 'zzz');
    expect(screen.getByText('No matching keychain entries.')).toBeInTheDocument();
    expect(bridge.commands()).toEqual(['keychain_list_entries']);
  });

  it('creates a "kc:" entry with trimmed values, mirrors it while signed in, and lists it', async () => {
    const bridge = desktop();
    signIn();
    render(<KeychainView />);
    await userEvent.click(screen.getByRole('button', { name: 'New' }));
    const dialog = screen.getByRole('dialog', { name: 'Create Keychain Entry' });
    await userEvent.click(within(dialog).getByRole('button', { name: 'Save' }));
    expect(within(dialog).getByRole('alert')).toHaveTextContent('Label is required');
    await userEvent.type(within(dialog).getByLabelText('Label'), '  New cert ');
    await userEvent.click(within(dialog).getByRole('button', { name: 'Save' }));
    expect(within(dialog).getByRole('alert')).toHaveTextContent('Value is required');
    await userEvent.type(within(dialog).getByLabelText(/Public Key/), 'ssh-ed25519 AAAA');
    await userEvent.selectOptions(within(dialog).getByLabelText('Type'), 'CERTIFICATE');
    expect(within(dialog).queryByLabelText(/Public Key/)).toBeNull();
    await userEvent.type(within(dialog).getByLabelText(/Private Key \/ Value/), '  CERT TEXT  ');
    await userEvent.click(within(dialog).getByRole('button', { name: 'Save' }));
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    const upsert = bridge.calls.find((c) => c.cmd === 'keychain_upsert_secret')!.args.payload as Record<string, unknown>;
    expect(upsert).toEqual({
      id: expect.stringMatching(/^kc:[0-9a-f-]{36}$/),
      label: 'New cert',
      kind: 'CERTIFICATE',
      value: 'CERT TEXT',
      publicKey: null,
      connectionId: null,
    });
    expect(useKeychainMirrorStore.getState().entries[0]).toMatchObject({ id: upsert.id, label: 'New cert', kind: 'CERTIFICATE' });
    await waitFor(() => expect(rows()).toContain('New cert'));
  });

  it('a failing store write keeps the create dialog open with its input', async () => {
    desktop().on('keychain_upsert_secret', () => {
      throw "Couldn't access platform secure storage: locked";
    });
    render(<KeychainView />);
    await userEvent.click(screen.getByRole('button', { name: 'New' }));
    const dialog = screen.getByRole('dialog');
    await userEvent.type(within(dialog).getByLabelText('Label'), 'k');
    await userEvent.type(within(dialog).getByLabelText(/Private Key \/ Value/), 'v');
    await userEvent.click(within(dialog).getByRole('button', { name: 'Save' }));
    expect(await within(dialog).findByRole('alert')).toHaveTextContent("Couldn't access platform secure storage: locked");
    expect(within(dialog).getByLabelText('Label')).toHaveValue('k');
    expect(useKeychainMirrorStore.getState().entries).toEqual([]);
  });

  it('reveals from the mirror only: no copy gives the message, a copy is shown masked and re-mirrored', async () => {
    const bridge = desktop();
    signIn();
    render(<KeychainView />);
    await waitFor(() => expect(rows()).toHaveLength(2));
    fireEvent.doubleClick(screen.getByText('Company CA'));
    const dialog = await screen.findByRole('dialog', { name: 'Secret Details' });
    expect(await within(dialog).findByRole('alert')).toHaveTextContent('No local cached copy is available for this entry yet.');
    await userEvent.keyboard('{Escape}');

    await mirrorKeychainSecret({
      id: 'kc:deploy',
      label: 'Deploy key',
      kind: 'KEY',
      value: 'PRIVATE 🔑',
      connectionId: 'h1',
      createdAt: 1_000,
      updatedAt: 3_000,
      lastUsedAt: 2_500,
    });
    const ivBefore = useKeychainMirrorStore.getState().entries[0].encryptedValue!.iv;
    await userEvent.click(within(screen.getAllByRole('listitem')[0]).getByRole('button', { name: 'Reveal' }));
    const details = await screen.findByRole('dialog', { name: 'Secret Details' });
    const field = within(details).getByLabelText('Private Key / Value');
    await waitFor(() => expect(field).toHaveValue('PRIVATE 🔑'));
    expect(field).toHaveAttribute('type', 'password');
    await userEvent.click(within(details).getByRole('button', { name: 'Show' }));
    expect(field).toHaveAttribute('type', 'text');
    expect(within(details).getByText('kc:deploy')).toBeInTheDocument();
    await waitFor(() => expect(useKeychainMirrorStore.getState().entries[0].encryptedValue!.iv).not.toBe(ivBefore));
    expect(useKeychainMirrorStore.getState().entries[0]).toMatchObject({
      id: 'kc:deploy',
      createdAt: 1_000,
      updatedAt: 3_000,
      connectionId: 'h1',
      lastUsedAt: 2_500,
    });
    expect(bridge.commands()).not.toContain('keychain_get_secret');
  });

  it('delete tombstones the mirror copy even when the back end fails, and lists again', async () => {
    const bridge = desktop().on('keychain_delete_entry', () => {
      throw 'Platform secure storage failure: gone';
    });
    render(<KeychainView />);
    await waitFor(() => expect(rows()).toHaveLength(2));
    await userEvent.click(within(screen.getAllByRole('listitem')[1]).getByRole('button', { name: 'Delete' }));
    await waitFor(() => expect(bridge.commands()).toEqual(['keychain_list_entries', 'keychain_delete_entry', 'keychain_list_entries']));
    expect(bridge.calls[1].args).toEqual({ id: 'kc:ca' });
    expect(useKeychainMirrorStore.getState().entries).toEqual([
      expect.objectContaining({ id: 'kc:ca', encryptedValue: null, deletedAt: expect.any(Number) }),
    ]);
  });
});
