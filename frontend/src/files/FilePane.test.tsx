import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { useConnectionStore } from '../hosts/connectionStore';
import { installFakeBridge, type FakeBridge } from '../test/fakeBridge';
import { resetStores } from '../test/stores';
import { FilePane } from './FilePane';
import { host } from './testHosts';
import type { DirectoryListing, FileEntry } from './types';

const entry = (path: string, isDirectory: boolean, extra: Partial<FileEntry> = {}): FileEntry => ({
  name: path.split('/').pop()!,
  path,
  isDirectory,
  isPackage: false,
  size: 1536,
  modified: 0,
  permissions: null,
  ...extra,
});

const tree: Record<string, FileEntry[]> = {
  '/home/u': [entry('/home/u/src', true), entry('/home/u/Tool.app', true, { isPackage: true, size: 0 }), entry('/home/u/notes.txt', false)],
  '/home/u/src': [entry('/home/u/src/main.c', false)],
};

function serve(bridge: FakeBridge) {
  bridge
    .on('connect_sftp', () => ({ sessionId: 'term-1', homePath: '/home/u', currentPath: '/home/u' }))
    .on(
      'sftp_list_directory',
      (args) => ({ currentPath: args.path, homePath: '/home/u', entries: tree[String(args.path)] ?? [] }) as DirectoryListing,
    )
    .on('local_list_directory', (args) => ({
      currentPath: args.path ?? '/home/me',
      homePath: '/home/me',
      entries: [entry('/home/me/x.md', false)],
    }));
}

// The editor core does not run in jsdom; a text area stands in for it.
vi.mock('./CodeEditor', () => ({
  CodeEditor: ({ value, onChange, onSave }: { value: string; onChange: (v: string) => void; onSave?: (v: string) => void }) => (
    <textarea
      aria-label="code"
      value={value}
      onChange={(event) => onChange(event.target.value)}
      onKeyDown={(event) => {
        if (event.ctrlKey && event.key === 's') onSave?.(event.currentTarget.value);
      }}
    />
  ),
}));

let bridge: FakeBridge;
beforeEach(() => {
  resetStores();
  useConnectionStore.setState({
    connections: [
      host({ id: 'stored', name: 'Stored', passwordRef: 'conn:stored:password' }),
      host({ id: 'typed', name: 'Typed' }),
      host({ id: 'rdp', name: 'Desktop', protocol: 'rdp' }),
    ],
    sharedConnections: [],
  });
  bridge = installFakeBridge();
  serve(bridge);
});

describe('standalone pane', () => {
  it('lists SSH hosts, connects, navigates into a folder and back, refreshes', async () => {
    render(<FilePane />);
    expect(screen.getAllByRole('option').map((o) => o.textContent)).toEqual(['Storedu@127.0.0.1', 'Typedu@127.0.0.1']);
    fireEvent.click(screen.getByRole('button', { name: 'Connect' }));
    await screen.findByText('notes.txt');
    expect(
      screen
        .getAllByRole('row')
        .slice(1)
        .map((r) => r.textContent),
    ).toEqual(['..', 'src--', 'Tool.app...-', 'notes.txt1.5 KB-']);
    fireEvent.doubleClick(screen.getByText('Tool.app'));
    fireEvent.doubleClick(screen.getByText('src'));
    await screen.findByText('main.c');
    expect(bridge.calls.filter((c) => c.cmd === 'sftp_list_directory').map((c) => c.args.path)).toEqual(['/home/u', '/home/u/src']);
    fireEvent.doubleClick(screen.getByText('..'));
    await screen.findByText('notes.txt');
    fireEvent.click(screen.getByRole('button', { name: 'Refresh' }));
    await waitFor(() => expect(bridge.calls.filter((c) => c.cmd === 'sftp_list_directory')).toHaveLength(4));
    fireEvent.click(screen.getByRole('button', { name: 'Change Host' }));
    await screen.findByRole('button', { name: 'Connect' });
    expect(bridge.calls.at(-1)).toEqual({ cmd: 'disconnect_sftp', args: { sessionId: 'term-1' } });
  });

  it('asks for the password of a host without a stored one and connects with it', async () => {
    render(<FilePane />);
    fireEvent.click(screen.getByRole('option', { name: /Typed/ }));
    fireEvent.click(screen.getByRole('button', { name: 'Connect' }));
    const dialog = await screen.findByRole('dialog');
    expect(within(dialog).getByRole('button', { name: 'Connect' })).toBeDisabled();
    fireEvent.change(within(dialog).getByPlaceholderText('Password for this host'), { target: { value: 'pw' } });
    fireEvent.submit(within(dialog).getByPlaceholderText('Password for this host'));
    await screen.findByText('notes.txt');
    const connect = bridge.calls.find((c) => c.cmd === 'connect_sftp')!;
    expect(connect.args.connection).toMatchObject({ name: 'Typed', password: 'pw' });
  });

  it('shows the empty-list texts and the runtime text outside the shell', () => {
    delete window.__VORLA_IPC__;
    useConnectionStore.setState({ connections: [] });
    render(<FilePane />);
    expect(within(screen.getByRole('listbox')).getByText('No saved hosts yet. Create a host first to use SFTP.')).toBeInTheDocument();
    expect(screen.getByText('No matching hosts found.')).toBeInTheDocument();
    expect(screen.getByText('SFTP requires the desktop runtime.')).toBeInTheDocument();
  });
});

describe('outside the shell', () => {
  it('the runtime text shows once, also after Connect was pressed', async () => {
    delete window.__VORLA_IPC__;
    render(<FilePane />);
    fireEvent.click(screen.getByText('Stored'));
    fireEvent.click(await screen.findByRole('button', { name: 'Connect' }));
    await waitFor(() => expect(screen.getAllByText('SFTP requires the desktop runtime.')).toHaveLength(1));
    expect(bridge.calls).toEqual([]);
  });
});

describe('embedded pane', () => {
  it('connects only while its panel is open', async () => {
    const { rerender } = render(<FilePane embedded fixedConnectionId="stored" persistenceKey="tab-a" autoConnect={false} />);
    await act(async () => {});
    expect(bridge.commands()).not.toContain('connect_sftp');
    rerender(<FilePane embedded fixedConnectionId="stored" persistenceKey="tab-a" autoConnect />);
    await screen.findByText('notes.txt');
    expect(bridge.commands().filter((c) => c === 'connect_sftp')).toHaveLength(1);
    expect(screen.getByRole('tree')).toBeInTheDocument();
  });

  it('opens the password prompt instead of connecting a host that needs one', async () => {
    render(<FilePane embedded fixedConnectionId="typed" persistenceKey="tab-b" autoConnect />);
    await screen.findByRole('dialog');
    expect(bridge.commands()).not.toContain('connect_sftp');
  });

  it('expands folders in place and lists a local terminal tab home folder', async () => {
    const { unmount } = render(<FilePane embedded fixedConnectionId="stored" persistenceKey="tab-c" autoConnect />);
    fireEvent.click(await screen.findByText('src'));
    await screen.findByText('main.c');
    expect(screen.getByRole('treeitem', { name: /src/ })).toHaveAttribute('aria-expanded', 'true');
    unmount();
    render(<FilePane embedded localMode persistenceKey="tab-d" autoConnect />);
    await screen.findByText('x.md');
    expect(screen.getByText('本地文件')).toBeInTheDocument();
    expect(bridge.calls.find((c) => c.cmd === 'local_list_directory')!.args).toEqual({});
  });

  it('a remounted pane lists its remembered folder without connecting again', async () => {
    const first = render(<FilePane embedded fixedConnectionId="stored" persistenceKey="tab-e" autoConnect />);
    await screen.findByText('notes.txt');
    first.unmount();
    render(<FilePane embedded fixedConnectionId="stored" persistenceKey="tab-e" autoConnect />);
    await screen.findByText('notes.txt');
    expect(bridge.commands().filter((c) => c === 'connect_sftp')).toHaveLength(1);
    expect(bridge.commands()).not.toContain('disconnect_sftp');
  });
});

describe('context menu and dialogs', () => {
  it('right-click on one of a three-entry selection acts on all three', async () => {
    render(<FilePane />);
    fireEvent.click(screen.getByRole('button', { name: 'Connect' }));
    fireEvent.click(await screen.findByText('src'));
    fireEvent.click(screen.getByText('Tool.app'), { ctrlKey: true });
    fireEvent.click(screen.getByText('notes.txt'), { ctrlKey: true });
    fireEvent.contextMenu(screen.getByText('notes.txt'));
    const menu = screen.getByRole('menu');
    expect(
      within(menu)
        .getAllByRole('menuitem')
        .map((item) => item.textContent),
    ).toEqual([
      'Copy PathCtrl+Shift+C',
      'New Directory',
      'New File',
      'Upload',
      'RefreshCtrl+R',
      'Change Host',
      'CutCtrl+X',
      'Compress',
      'DeleteDelete',
    ]);
    // The right button's own click keeps it; a press elsewhere or Escape closes it.
    fireEvent.click(document.body, { button: 2 });
    expect(screen.getByRole('menu')).toBe(menu);
    fireEvent.mouseDown(document.body);
    expect(screen.queryByRole('menu')).toBeNull();
    fireEvent.contextMenu(screen.getByText('notes.txt'));
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(screen.queryByRole('menu')).toBeNull();
    fireEvent.contextMenu(screen.getByText('notes.txt'));
    fireEvent.click(within(screen.getByRole('menu')).getByRole('menuitem', { name: /Delete/ }));
    const dialog = await screen.findByRole('dialog');
    expect(within(dialog).getByText('Delete 3 selected item(s)?')).toBeInTheDocument();
    fireEvent.click(within(dialog).getByRole('button', { name: 'Delete' }));
    await waitFor(() => expect(bridge.commands().filter((c) => c === 'sftp_remove_entry')).toHaveLength(3));
  });

  it('right-click on empty space offers a new folder that is created with a trimmed name', async () => {
    render(<FilePane />);
    fireEvent.click(screen.getByRole('button', { name: 'Connect' }));
    await screen.findByText('notes.txt');
    fireEvent.contextMenu(document.querySelector('.pane-files')!);
    fireEvent.click(within(screen.getByRole('menu')).getByRole('menuitem', { name: 'New Directory' }));
    const input = await screen.findByRole('textbox', { name: 'Enter the new directory name' });
    fireEvent.change(input, { target: { value: ' logs ' } });
    fireEvent.submit(input);
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(bridge.calls.find((c) => c.cmd === 'sftp_create_directory')!.args).toEqual({ sessionId: 'term-1', path: '/home/u/logs' });
  });

  it('double-click opens a text file in the editor dialog; Ctrl+S saves and closes it', async () => {
    bridge.on('sftp_read_text_file', (args) => ({ path: args.path, content: 'line 1\nline 2' }));
    render(<FilePane />);
    fireEvent.click(screen.getByRole('button', { name: 'Connect' }));
    fireEvent.doubleClick(await screen.findByText('notes.txt'));
    const dialog = await screen.findByRole('dialog', { name: 'Edit Remote File' });
    expect(within(dialog).getByText('TXT')).toBeInTheDocument();
    expect(within(dialog).getByText('2 lines')).toBeInTheDocument();
    const code = within(dialog).getByRole('textbox', { name: 'code' });
    fireEvent.change(code, { target: { value: 'changed' } });
    fireEvent.keyDown(code, { key: 's', ctrlKey: true });
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(bridge.calls.find((c) => c.cmd === 'sftp_write_text_file')!.args).toEqual({
      sessionId: 'term-1',
      path: '/home/u/notes.txt',
      content: 'changed',
    });
  });
});
