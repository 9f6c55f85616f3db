import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { useLocalConnectionLogStore } from '../logs/localConnectionLogStore';
import { useSettingsStore } from '../shell/settingsStore';
import { useTabStore } from '../shell/tabStore';
import { resetStores } from '../test/stores';
import { useConnectionStore, type HostRecordInput } from './connectionStore';
import { HostsView } from './HostsView';

// Counts the loads of the menus' code: the view draws its cards and buttons without it.
const menuLoads = vi.hoisted(() => ({ count: 0 }));
vi.mock('../shell/menus/menuCode', async (original) => {
  menuLoads.count++;
  return original();
});

// No pause between keystrokes: the tests run on a busy machine.
const user = userEvent.setup({ delay: null });

const cards = () => screen.queryAllByRole('listitem').map((card) => card.getAttribute('aria-label'));

function seed(list: HostRecordInput[]) {
  for (const host of list) useConnectionStore.getState().addConnection(host);
}

const ssh: HostRecordInput = {
  id: 'h-ssh',
  name: 'web',
  protocol: 'ssh',
  host: '10.0.0.5',
  port: 22,
  username: 'root',
  authMethod: 'password',
  groups: ['Prod'],
  tags: ['api'],
  proxy: { type: 'socket', host: 'bastion', port: 1080, username: 'jump' },
  detectedOs: 'debian',
};
const telnet: HostRecordInput = {
  id: 'h-tel',
  name: 'switch',
  protocol: 'telnet',
  host: 'sw.lan',
  port: 23,
  username: 'admin',
  authMethod: 'password',
  groups: ['Lab'],
  tags: ['net'],
};
const rdp: HostRecordInput = {
  id: 'h-rdp',
  name: 'desk',
  protocol: 'rdp',
  host: 'win.lan',
  port: 3389,
  username: 'administrator',
  authMethod: 'password',
  tags: ['api'],
};

beforeEach(() => {
  resetStores();
  useLocalConnectionLogStore.setState({ logs: [] });
});

describe('HostsView', () => {
  it('with no hosts shows the empty text and no groups panel', () => {
    render(<HostsView />);
    expect(screen.getByText("No connections saved yet. Click 'New Host' to add one.")).toBeInTheDocument();
    expect(screen.queryByText('Groups')).toBeNull();
  });

  it('shows cards with protocol line, proxy badge and group counts; search narrows and says when nothing matches', async () => {
    seed([ssh, telnet, rdp]);
    render(<HostsView />);
    expect(cards()).toEqual(['web', 'switch', 'desk']);
    expect(screen.getByText('ssh, root@10.0.0.5:22')).toBeInTheDocument();
    expect(screen.getByText('telnet, admin@sw.lan:23')).toBeInTheDocument();
    expect(screen.getByText('Proxy: SOCKS5 · jump@bastion:1080')).toBeInTheDocument();
    expect(screen.getByRole('img', { name: 'Windows' })).toBeInTheDocument();
    const groups = screen.getByRole('region', { name: 'Groups' });
    expect(
      within(groups)
        .getAllByRole('button')
        .map((b) => b.textContent),
    ).toEqual(['All Hosts3 Hosts', 'Prod1 Host', 'Lab1 Host']);

    const search = screen.getByRole('searchbox', { name: 'Find a host, address, or username...' });
    await user.type(search, 'BASTION');
    expect(cards()).toEqual(['web']);
    await user.clear(search);
    await user.type(search, 'sw.l');
    expect(cards()).toEqual(['switch']);
    await user.type(search, 'zzz');
    expect(screen.getByText('No matching connections found.')).toBeInTheDocument();
  });

  it('a group card filters and titles the list; clicking it again clears the filter', async () => {
    seed([ssh, telnet, rdp]);
    render(<HostsView />);
    await user.click(screen.getByRole('button', { name: /^Lab/ }));
    expect(cards()).toEqual(['switch']);
    expect(screen.getByRole('heading', { name: 'Lab' })).toBeInTheDocument();
    await user.click(screen.getByRole('button', { name: /^Lab/ }));
    expect(cards()).toEqual(['web', 'switch', 'desk']);
    expect(screen.getByRole('heading', { name: 'Hosts' })).toBeInTheDocument();
  });

  it('draws the cards and their logos without the menus; a card menu opens by keyboard on the first press', async () => {
    seed([ssh, telnet]);
    render(<HostsView />);
    // The distribution's logo is drawn once its chunk is there.
    await waitFor(() => expect(screen.getByRole('img', { name: 'Debian' }).querySelector('path')).not.toBeNull());
    expect(menuLoads.count).toBe(0);
    screen.getByRole('button', { name: 'switch …' }).focus();
    await user.keyboard('{Enter}');
    await waitFor(() => expect(screen.getByRole('menuitem', { name: 'Connect' })).toHaveFocus());
    expect(menuLoads.count).toBe(1);
    await user.keyboard('{Escape}');
    await waitFor(() => expect(screen.queryByRole('menu')).toBeNull());
    expect(screen.getByRole('button', { name: 'switch …' })).toHaveFocus();
  });

  it('the tag menu lists tags in code-unit order and filters by one', async () => {
    seed([ssh, telnet, rdp]);
    render(<HostsView />);
    await user.click(screen.getByRole('button', { name: 'Search tags' }));
    const menu = await screen.findByRole('menu');
    expect(
      within(menu)
        .getAllByRole('menuitemradio')
        .map((item) => item.textContent),
    ).toEqual(['api', 'net']);
    await user.click(within(menu).getByRole('menuitemradio', { name: 'api' }));
    await waitFor(() => expect(cards()).toEqual(['web', 'desk']));
    await user.click(screen.getByRole('button', { name: 'api' }));
    await user.click(await screen.findByRole('menuitem', { name: 'Clear selection' }));
    await waitFor(() => expect(cards()).toEqual(['web', 'switch', 'desk']));
  });

  it('a double click opens a terminal tab for SSH and a remote-desktop tab for RDP; LOCAL TERMINAL opens a local one', async () => {
    seed([ssh, rdp]);
    render(<HostsView />);
    fireEvent.doubleClick(screen.getByRole('listitem', { name: 'web' }));
    let { tabs, activeTabId } = useTabStore.getState();
    const sshTab = tabs[tabs.length - 1];
    expect(sshTab).toMatchObject({ title: 'web', type: 'terminal', connectionId: 'h-ssh', iconColor: '#A81D33' });
    expect(sshTab.id).toMatch(/^conn-h-ssh-\d+$/);
    expect(activeTabId).toBe(sshTab.id);
    expect(useConnectionStore.getState().activeConnectionId).toBe('h-ssh');

    fireEvent.doubleClick(screen.getByRole('listitem', { name: 'desk' }));
    ({ tabs } = useTabStore.getState());
    expect(tabs[tabs.length - 1]).toMatchObject({ type: 'rdp', connectionId: 'h-rdp', iconColor: '#0078d4' });
    expect(tabs[tabs.length - 1].id).toMatch(/^rdp-h-rdp-\d+$/);

    await user.click(screen.getByRole('button', { name: 'LOCAL TERMINAL' }));
    ({ tabs, activeTabId } = useTabStore.getState());
    expect(tabs[tabs.length - 1]).toEqual({ id: expect.stringMatching(/^local-\d+$/), title: 'Local Terminal', type: 'terminal' });
    expect(activeTabId).toBe(tabs[tabs.length - 1].id);
  });

  it('Delete in the card menu removes the host at once and logs it', async () => {
    seed([ssh, telnet]);
    render(<HostsView />);
    await user.click(screen.getByRole('button', { name: 'switch …' }));
    await user.click(await screen.findByRole('menuitem', { name: 'Delete' }));
    expect(cards()).toEqual(['web']);
    expect(useConnectionStore.getState().connections.map((h) => h.id)).toEqual(['h-ssh']);
    expect(useLocalConnectionLogStore.getState().logs).toMatchObject([
      {
        action: 'deleted',
        session_type: 'host',
        connection_name: 'switch',
        connection_host: 'sw.lan',
        connection_port: 23,
        connection_username: 'admin',
      },
    ]);
  });

  it('Edit opens the editor with the host', async () => {
    seed([telnet]);
    render(<HostsView />);
    fireEvent.contextMenu(screen.getByRole('listitem', { name: 'switch' }));
    await user.click(await screen.findByRole('menuitem', { name: 'Edit' }));
    expect(await screen.findByRole('heading', { name: 'Edit Host' })).toBeInTheDocument();
    expect(screen.getByLabelText('Port')).toHaveValue(23);
  });

  it('finds a Chinese name by pinyin only in Simplified Chinese', async () => {
    seed([{ id: 'zh', name: '生产服务器', host: 'prod.example', port: 22, username: 'root', authMethod: 'password' }, telnet]);
    render(<HostsView />);
    const search = screen.getByRole('searchbox');
    await user.type(search, 'scfwq');
    expect(cards()).toEqual([]);
    act(() => useSettingsStore.getState().setLanguage('zh-Hans'));
    await waitFor(() => expect(cards()).toEqual(['生产服务器']));
    await user.clear(search);
    await user.type(search, 'shengchan');
    expect(cards()).toEqual(['生产服务器']);
  });
});
