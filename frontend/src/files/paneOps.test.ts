import { waitFor } from '@testing-library/react';
import { beforeEach, describe, expect, it } from 'vitest';
import { useConnectionStore } from '../hosts/connectionStore';
import { installFakeBridge, type FakeBridge } from '../test/fakeBridge';
import { t } from '../shell/i18n';
import { resetStores } from '../test/stores';
import {
  compress,
  confirmDelete,
  confirmNameDialog,
  cut,
  download,
  extract,
  followProgress,
  openEntry,
  openNameDialog,
  paste,
  saveEditor,
  uploadItems,
  uploadLocalPaths,
} from './paneOps';
import { createFilePane, LOCAL_FILES_SESSION_ID, type FilePane } from './paneStore';
import { host } from './testHosts';
import type { FileEntry, TransferProgress } from './types';

const entry = (path: string, isDirectory = false, size = 4): FileEntry => ({
  name: path.split('/').pop()!,
  path,
  isDirectory,
  isPackage: false,
  size,
  modified: null,
  permissions: null,
});

let bridge: FakeBridge;
const actions = () => bridge.calls.filter((c) => !c.cmd.endsWith('list_directory') && !c.cmd.endsWith('resolve_entry_sizes'));

function sftpPane(): FilePane {
  const pane = createFilePane({});
  pane.store.setState({ sessionId: 'term-1', connectedHostId: 'h', currentPath: '/srv', homePath: '/srv' });
  return pane;
}

beforeEach(() => {
  resetStores();
  useConnectionStore.setState({ connections: [host({ id: 'h' })], sharedConnections: [] });
  bridge = installFakeBridge();
  bridge.on('sftp_list_directory', (args) => ({ currentPath: args.path, homePath: '/srv', entries: [] }));
  bridge.on('local_list_directory', (args) => ({ currentPath: args.path, homePath: '/home/me', entries: [] }));
});

describe('names, delete and clipboard', () => {
  it('creates a trimmed name in the current folder and renames beside the old path', async () => {
    const pane = sftpPane();
    openNameDialog(pane, 'directory');
    pane.store.setState({ nameDialog: { mode: 'directory', value: '   ' } });
    await confirmNameDialog(pane);
    expect(actions()).toEqual([]);
    pane.store.setState({ nameDialog: { mode: 'directory', value: '  new dir ' } });
    await confirmNameDialog(pane);
    openNameDialog(pane, 'rename', entry('/srv/app/a.txt'));
    expect(pane.store.getState().nameDialog).toMatchObject({ mode: 'rename', value: 'a.txt' });
    pane.store.setState({ nameDialog: { ...pane.store.getState().nameDialog!, value: 'b.txt' } });
    await confirmNameDialog(pane);
    expect(actions()).toEqual([
      { cmd: 'sftp_create_directory', args: { sessionId: 'term-1', path: '/srv/new dir' } },
      { cmd: 'sftp_rename_entry', args: { sessionId: 'term-1', fromPath: '/srv/app/a.txt', toPath: '/srv/app/b.txt' } },
    ]);
    expect(pane.store.getState().nameDialog).toBeNull();
  });

  it.each([
    ['a parent step', 'rename', '../escape.txt'],
    ['a slash', 'file', 'sub/new.txt'],
    ['a backslash', 'directory', 'a\\b'],
    ['a dot', 'directory', '.'],
    ['two dots', 'rename', '..'],
  ] as const)('a name with %s is refused and nothing is sent', async (_name, mode, value) => {
    const pane = sftpPane();
    pane.store.setState({
      currentPath: '/srv/app',
      nameDialog: { mode, value, target: mode === 'rename' ? entry('/srv/app/a.txt') : undefined },
    });
    await confirmNameDialog(pane);
    expect(actions()).toEqual([]);
    expect(pane.store.getState().error).toBe('A name cannot contain "/" or "\\" and cannot be "." or "..".');
    expect(pane.store.getState().nameDialog).toMatchObject({ value });
  });

  it('renaming onto a name the folder holds says so and sends nothing', async () => {
    const pane = sftpPane();
    pane.store.setState({ currentPath: '/srv/app', entries: [entry('/srv/app/a.txt'), entry('/srv/app/b.txt')] });
    pane.store.setState({ nameDialog: { mode: 'rename', value: 'b.txt', target: entry('/srv/app/a.txt') } });
    await confirmNameDialog(pane);
    expect(actions()).toEqual([]);
    expect(pane.store.getState().error).toBe('"b.txt" already exists in this folder.');
  });

  it('a failed create keeps the dialog and its value; local mode sends no session', async () => {
    bridge.on('local_create_file', () => {
      throw 'File exists';
    });
    const pane = createFilePane({ localMode: true });
    pane.store.setState({ sessionId: LOCAL_FILES_SESSION_ID, currentPath: '/home/me' });
    pane.store.setState({ nameDialog: { mode: 'file', value: 'x' } });
    await confirmNameDialog(pane);
    expect(actions()).toEqual([{ cmd: 'local_create_file', args: { path: '/home/me/x' } }]);
    expect(pane.store.getState()).toMatchObject({ nameDialog: { value: 'x' }, error: 'File exists', transferring: false });
  });

  it('delete stops at the first failure and keeps the dialog open', async () => {
    bridge.on('sftp_remove_entry', (args) => {
      if (args.path === '/srv/b') throw 'Permission denied';
    });
    const pane = sftpPane();
    pane.store.setState({ deleteTargets: [entry('/srv/a'), entry('/srv/b', true), entry('/srv/c')] });
    await confirmDelete(pane);
    expect(actions().map((c) => [c.args.path, c.args.isDirectory])).toEqual([
      ['/srv/a', false],
      ['/srv/b', true],
    ]);
    expect(pane.store.getState()).toMatchObject({ error: 'Permission denied' });
    expect(pane.store.getState().deleteTargets).toHaveLength(3);
  });

  it('paste skips an entry cut from the target folder and empties the clipboard; a failure keeps it', async () => {
    const pane = sftpPane();
    cut(pane, [entry('/srv/a.txt'), entry('/tmp/b.txt')]);
    await paste(pane);
    expect(actions()).toEqual([{ cmd: 'sftp_rename_entry', args: { sessionId: 'term-1', fromPath: '/tmp/b.txt', toPath: '/srv/b.txt' } }]);
    expect(pane.store.getState().clipboard).toBeNull();

    bridge.on('sftp_rename_entry', () => {
      throw 'No such file';
    });
    cut(pane, [entry('/tmp/c.txt')]);
    await paste(pane, entry('/srv/logs', true));
    expect(actions().at(-1)!.args.toPath).toBe('/srv/logs/c.txt');
    expect(pane.store.getState().clipboard?.entries).toHaveLength(1);
    expect(pane.store.getState().error).toBe('No such file');
  });

  it.each([
    { where: 'the current folder', target: undefined, listed: '/srv', clash: ['a.txt'] },
    { where: 'a folder row not yet listed', target: entry('/srv/logs', true), listed: '/srv/logs', clash: ['a.txt', 'b.txt'] },
  ])('paste into $where names the names in use and moves nothing', async ({ target, listed, clash }) => {
    const pane = sftpPane();
    const rows = clash.map((name) => entry(`${listed}/${name}`));
    if (!target) pane.store.setState({ entries: [...rows, entry('/srv/other')] });
    bridge.on('sftp_list_directory', (args) => ({ currentPath: args.path, homePath: '/srv', entries: args.path === listed ? rows : [] }));
    cut(pane, [entry('/tmp/a.txt'), entry('/tmp/b.txt'), entry('/tmp/c.txt')]);
    await paste(pane, target);
    expect(actions()).toEqual([]);
    expect(pane.store.getState().error).toBe(t('sftp.errors.namesExist', { names: clash.map((n) => `"${n}"`).join(', ') }));
    expect(pane.store.getState().clipboard?.entries).toHaveLength(3);
  });

  it('compresses each entry and extracts only archives', async () => {
    const pane = sftpPane();
    await compress(pane, [entry('/srv/a', true), entry('/srv/b.txt')]);
    await extract(pane, [entry('/srv/site.ZIP'), entry('/srv/notes.txt'), entry('/srv/x.tgz')]);
    expect(actions().map((c) => `${c.cmd} ${c.args.path}`)).toEqual([
      'sftp_compress_entry /srv/a',
      'sftp_compress_entry /srv/b.txt',
      'sftp_extract_entry /srv/site.ZIP',
      'sftp_extract_entry /srv/x.tgz',
    ]);
  });
});

describe('transfers', () => {
  it('uploads a dropped tree: folders parents first, then the files with their bytes, then lists', async () => {
    const pane = sftpPane();
    const file = (text: string, name: string) => new File([text], name);
    await uploadItems(pane, [
      { type: 'directory', relativePath: 'top' },
      { type: 'file', relativePath: 'top/a.txt', file: file('hi', 'a.txt') },
      { type: 'directory', relativePath: 'top/empty/inner' },
      { type: 'directory', relativePath: 'top/empty' },
      { type: 'file', relativePath: 'b.bin', file: file('\u0001', 'b.bin') },
    ]);
    expect(actions()).toEqual([
      { cmd: 'sftp_create_directory', args: { sessionId: 'term-1', path: '/srv/top' } },
      { cmd: 'sftp_create_directory', args: { sessionId: 'term-1', path: '/srv/top/empty' } },
      { cmd: 'sftp_create_directory', args: { sessionId: 'term-1', path: '/srv/top/empty/inner' } },
      { cmd: 'sftp_upload_file', args: { sessionId: 'term-1', directoryPath: '/srv/top', fileName: 'a.txt', data: [104, 105] } },
      { cmd: 'sftp_upload_file', args: { sessionId: 'term-1', directoryPath: '/srv/', fileName: 'b.bin', data: [1] } },
    ]);
    expect(bridge.calls.at(-1)!.cmd).toBe('sftp_list_directory');
    expect(pane.store.getState().transferring).toBe(false);
  });

  it('downloads each chosen file with its own transfer id; folders and cancelled dialogs are skipped', async () => {
    const answers = ['/tmp/one', null, '/tmp/three'];
    bridge.on('plugin:dialog|save', () => answers.shift());
    bridge.on('sftp_download_to_local', (args) => {
      if (args.remotePath === '/srv/three') throw 'disk full';
    });
    const pane = sftpPane();
    await download(pane, [entry('/srv/one'), entry('/srv/dir', true), entry('/srv/two'), entry('/srv/three')]);
    const saves = bridge.calls.filter((c) => c.cmd === 'plugin:dialog|save').map((c) => c.args);
    expect(saves).toEqual([
      { options: { defaultPath: 'one' } },
      { options: { defaultPath: 'two' } },
      { options: { defaultPath: 'three' } },
    ]);
    const downloads = bridge.calls.filter((c) => c.cmd === 'sftp_download_to_local').map((c) => c.args);
    expect(downloads.map((d) => [d.remotePath, d.localPath])).toEqual([
      ['/srv/one', '/tmp/one'],
      ['/srv/three', '/tmp/three'],
    ]);
    expect(downloads[0].transferId).not.toBe(downloads[1].transferId);
    expect(pane.store.getState()).toMatchObject({ error: 'disk full', transferring: false, progress: null, activeTransferId: null });
  });

  it('local downloads copy under the fixed session id', async () => {
    bridge.on('plugin:dialog|save', () => '/tmp/copy');
    const pane = createFilePane({ localMode: true });
    pane.store.setState({ sessionId: LOCAL_FILES_SESSION_ID, currentPath: '/home/me' });
    await download(pane, [entry('/home/me/a')]);
    expect(bridge.calls.find((c) => c.cmd === 'local_download_to_local')!.args).toMatchObject({
      sessionId: LOCAL_FILES_SESSION_ID,
      remotePath: '/home/me/a',
      localPath: '/tmp/copy',
    });
  });

  it('follows progress of its session and active transfer, and clears the id when done', async () => {
    const pane = sftpPane();
    const stop = followProgress(pane);
    let finish: () => void = () => {};
    bridge.on('sftp_upload_local_paths', () => new Promise<void>((resolve) => (finish = resolve)));
    const running = uploadLocalPaths(pane, ['/home/me/big.bin']);
    const { activeTransferId } = pane.store.getState();
    expect(bridge.calls.at(-1)).toEqual({
      cmd: 'sftp_upload_local_paths',
      args: { sessionId: 'term-1', directoryPath: '/srv', localPaths: ['/home/me/big.bin'], transferId: activeTransferId },
    });
    const event = (fields: Partial<TransferProgress>): TransferProgress => ({
      transferId: activeTransferId!,
      sessionId: 'term-1',
      fileName: 'big.bin',
      kind: 'upload',
      bytesTransferred: 10,
      totalBytes: 100,
      speedBytesPerSecond: 1,
      done: false,
      ...fields,
    });
    bridge.emit('sftp-upload-progress', event({ transferId: 'other' }));
    bridge.emit('sftp-upload-progress', event({ sessionId: 'term-2' }));
    expect(pane.store.getState().progress).toBeNull();
    bridge.emit('sftp-upload-progress', event({ bytesTransferred: 50 }));
    expect(pane.store.getState().progress?.bytesTransferred).toBe(50);
    bridge.emit('sftp-upload-progress', event({ bytesTransferred: 100, done: true }));
    expect(pane.store.getState()).toMatchObject({ activeTransferId: null, progress: { done: true } });
    finish();
    await running;
    expect(pane.store.getState()).toMatchObject({ transferring: false, progress: null });
    stop();
  });

  it('offers local-path uploads in SFTP mode only', async () => {
    const pane = createFilePane({ localMode: true });
    pane.store.setState({ sessionId: LOCAL_FILES_SESSION_ID });
    await uploadLocalPaths(pane, ['/tmp/x']);
    expect(bridge.calls).toEqual([]);
  });
});

describe('opening and saving', () => {
  it('refuses unsupported and too large files with their texts and reads the rest', async () => {
    bridge.on('sftp_read_text_file', (args) => ({ path: args.path, content: 'hello' }));
    const pane = sftpPane();
    await openEntry(pane, entry('/srv/app.PDF'));
    expect(pane.store.getState().error).toBe('This file type is not supported for online editing. Download it and open it locally.');
    await openEntry(pane, entry('/srv/big.log', false, 2_097_153));
    expect(pane.store.getState().error).toBe('This file is too large for online editing. Only text files up to 2.0 MB can be opened.');
    await openEntry(pane, entry('/srv/edge.log', false, 2_097_152));
    expect(pane.store.getState()).toMatchObject({ error: null, openingFile: false, editor: { path: '/srv/edge.log', content: 'hello' } });
  });

  it('saving closes the dialog on success and keeps the text on failure', async () => {
    let fail = true;
    bridge.on('sftp_write_text_file', () => {
      if (fail) throw 'Permission denied';
    });
    const pane = sftpPane();
    pane.store.setState({ editor: { path: '/srv/a.txt', content: 'old', saving: false } });
    await saveEditor(pane, 'new text');
    expect(pane.store.getState()).toMatchObject({ error: 'Permission denied', editor: { content: 'new text', saving: false } });
    fail = false;
    await saveEditor(pane);
    expect(pane.store.getState().editor).toBeNull();
    expect(bridge.calls.filter((c) => c.cmd === 'sftp_write_text_file').map((c) => c.args.content)).toEqual(['new text', 'new text']);
  });

  it('hands the text to another editor with a save function that reports failures', async () => {
    bridge.on('local_read_text_file', (args) => ({ path: args.path, content: 'x' }));
    bridge.on('local_write_text_file', () => {
      throw 'read-only file system';
    });
    const pane = createFilePane({ localMode: true, embedded: true });
    pane.store.setState({ sessionId: LOCAL_FILES_SESSION_ID, currentPath: '/home/me' });
    let save: (content: string) => Promise<void> = async () => {};
    await openEntry(pane, entry('/home/me/n.md'), (path, content, saver) => {
      expect([path, content]).toEqual(['/home/me/n.md', 'x']);
      save = saver;
    });
    await expect(save('y')).rejects.toBe('read-only file system');
    expect(pane.store.getState().error).toBe('read-only file system');
  });

  it('a save from another editor during an upload keeps the upload busy', async () => {
    let finishUpload!: () => void;
    bridge.on('sftp_upload_file', () => new Promise<null>((resolve) => (finishUpload = () => resolve(null))));
    bridge.on('sftp_read_text_file', (args) => ({ path: args.path, content: 'x' }));
    bridge.on('sftp_write_text_file', () => null);
    const pane = sftpPane();
    let save: (content: string) => Promise<void> = async () => {};
    await openEntry(pane, entry('/srv/n.md'), (_path, _content, saver) => (save = saver));
    const upload = uploadItems(pane, [{ type: 'file', relativePath: 'big.bin', file: new File(['1'], 'big.bin') }]);
    await waitFor(() => expect(bridge.commands()).toContain('sftp_upload_file'));
    expect(pane.store.getState().transferring).toBe(true);
    const saved = save('y');
    expect(pane.store.getState().saving).toBe(true);
    await saved;
    expect(pane.store.getState()).toMatchObject({ transferring: true, saving: false });
    finishUpload();
    await upload;
    expect(pane.store.getState().transferring).toBe(false);
  });

  it('previews media through an object URL and revokes it on close', async () => {
    bridge.on('sftp_download_file', () => ({ fileName: 'p.png', data: [137, 80, 78, 71] }));
    const created: string[] = [];
    const revoked: string[] = [];
    URL.createObjectURL = () => {
      created.push('blob:1');
      return 'blob:1';
    };
    URL.revokeObjectURL = (url: string) => void revoked.push(url);
    const pane = sftpPane();
    await openEntry(pane, entry('/srv/p.PNG', false, 3_000_000));
    expect(pane.store.getState().media).toEqual({ url: 'blob:1', type: 'image', fileName: 'p.PNG' });
    const { closeMedia } = await import('./paneOps');
    closeMedia(pane);
    expect(revoked).toEqual(['blob:1']);
    expect(pane.store.getState().media).toBeNull();
  });
});
