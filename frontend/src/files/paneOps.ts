// The pane's file actions, transfers and file opening, each ending with a fresh listing.
import { dialog, invoke, isDesktop, listen } from '../shell/bridge';
import { t } from '../shell/i18n';
import { isArchive } from './contextMenu';
import { openDecision, EDIT_SIZE_LIMIT } from './openRules';
import { LOCAL_FILES_SESSION_ID, nextFrame, type FilePane, type NameDialogMode } from './paneStore';
import { joinPath, parentPath, renameTarget, sizeText } from './paths';
import { canStageWhileUploading, discardStagedUpload, stageUpload, stageWhileUploading, WHOLE_UPLOAD_LIMIT } from './stagedUpload';
import { folderOrder, newTransferId, progressApplies, uploadTarget, type UploadItem } from './transferRules';
import type { DirectoryListing, FileDownload, FileEntry, TextFileContent, TransferProgress } from './types';
import { errorText } from '../shell/errorText';

/** Runs one action under the pane's busy flag; the first failure is shown and ends it. */
async function busy(pane: FilePane, work: () => Promise<void>): Promise<boolean> {
  pane.store.setState({ transferring: true, error: null });
  try {
    await work();
    return true;
  } catch (reason) {
    pane.fail(reason);
    return false;
  } finally {
    pane.store.setState({ transferring: false });
  }
}

function connected(pane: FilePane): boolean {
  return pane.store.getState().sessionId !== null;
}

// ---- names, delete, clipboard, archives ----------------------------------------------------

export function openNameDialog(pane: FilePane, mode: NameDialogMode, target?: FileEntry): void {
  if (!connected(pane)) return;
  pane.store.setState({ nameDialog: { mode, value: mode === 'rename' && target ? target.name : '', target } });
}

/** The names the pane knows in `folder`: its listing, or the tree's children of it. */
function namesIn(pane: FilePane, folder: string): string[] {
  const state = pane.store.getState();
  const entries = folder === state.currentPath ? state.entries : (state.children.get(folder) ?? []);
  return entries.map((entry) => entry.name);
}

export async function confirmNameDialog(pane: FilePane): Promise<void> {
  const dialogState = pane.store.getState().nameDialog;
  if (!dialogState) return;
  const name = dialogState.value.trim();
  if (name === '') return;
  const { currentPath } = pane.store.getState();
  // One name, never a path: "../x" would move the entry to another folder.
  if (/[/\\]/.test(name) || name === '.' || name === '..') {
    pane.fail(t('sftp.errors.nameInvalid'));
    return;
  }
  const folder = dialogState.mode === 'rename' && dialogState.target ? (parentPath(dialogState.target.path) ?? '/') : currentPath;
  if (namesIn(pane, folder).includes(name) && !(dialogState.mode === 'rename' && dialogState.target?.name === name)) {
    pane.fail(t('sftp.errors.nameExists', { name }));
    return;
  }
  const ok = await busy(pane, async () => {
    if (dialogState.mode === 'directory') await pane.command('create_directory', { path: joinPath(currentPath, name, pane.mode) });
    else if (dialogState.mode === 'file') await pane.command('create_file', { path: joinPath(currentPath, name, pane.mode) });
    else if (dialogState.target) {
      await pane.command('rename_entry', {
        fromPath: dialogState.target.path,
        toPath: renameTarget(dialogState.target.path, name, pane.mode),
      });
    }
  });
  if (!ok) return;
  pane.store.setState({ nameDialog: null });
  await pane.list();
}

export async function confirmDelete(pane: FilePane): Promise<void> {
  const targets = pane.store.getState().deleteTargets;
  if (!targets || targets.length === 0) return;
  const ok = await busy(pane, async () => {
    for (const entry of targets) await pane.command('remove_entry', { path: entry.path, isDirectory: entry.isDirectory });
  });
  if (!ok) return;
  pane.store.setState({ deleteTargets: null });
  await pane.list();
}

export async function copyPaths(pane: FilePane, entries: FileEntry[]): Promise<void> {
  try {
    await navigator.clipboard.writeText(entries.map((entry) => entry.path).join('\n'));
  } catch (reason) {
    pane.fail(reason);
  }
}

export function cut(pane: FilePane, entries: FileEntry[]): void {
  pane.store.setState({ clipboard: { mode: 'cut', entries: entries.map((entry) => ({ ...entry })) } });
}

/** The names in `folder`: those the pane shows, else a fresh listing; none when it cannot be listed. */
async function namesInFolder(pane: FilePane, folder: string): Promise<string[]> {
  const state = pane.store.getState();
  if (folder === state.currentPath || state.children.has(folder)) return namesIn(pane, folder);
  try {
    const listing = await pane.command<DirectoryListing>('list_directory', { path: folder });
    return listing.entries.map((entry) => entry.name);
  } catch {
    return []; // the move itself then refuses a name in use
  }
}

/**
 * Moves the cut entries into `target` (a folder) or the current folder. A name already in that
 * folder is never replaced: the names in use are shown and nothing moves.
 */
export async function paste(pane: FilePane, target?: FileEntry): Promise<void> {
  const { clipboard, currentPath } = pane.store.getState();
  if (!connected(pane) || !clipboard || clipboard.entries.length === 0) return;
  const folder = target && target.isDirectory ? target.path : currentPath;
  const moves = clipboard.entries
    .map((entry) => ({ entry, destination: joinPath(folder, entry.name, pane.mode) }))
    .filter(({ entry, destination }) => destination !== entry.path);
  const ok = await busy(pane, async () => {
    if (moves.length === 0) return;
    const taken = new Set(await namesInFolder(pane, folder));
    const clashes = moves.map(({ entry }) => entry.name).filter((name) => taken.has(name));
    if (clashes.length > 0) throw t('sftp.errors.namesExist', { names: clashes.map((name) => `"${name}"`).join(', ') });
    for (const { entry, destination } of moves) await pane.command('rename_entry', { fromPath: entry.path, toPath: destination });
  });
  if (!ok) return;
  pane.store.setState({ clipboard: null });
  await pane.list();
}

export async function compress(pane: FilePane, entries: FileEntry[]): Promise<void> {
  if (!connected(pane)) return;
  const ok = await busy(pane, async () => {
    for (const entry of entries) await pane.command('compress_entry', { path: entry.path });
  });
  if (ok) await pane.list();
}

export async function extract(pane: FilePane, entries: FileEntry[]): Promise<void> {
  if (!connected(pane)) return;
  const ok = await busy(pane, async () => {
    for (const entry of entries) if (isArchive(entry.name)) await pane.command('extract_entry', { path: entry.path });
  });
  if (ok) await pane.list();
}

// ---- transfers -------------------------------------------------------------------------------

function readBytes(file: File): Promise<Uint8Array> {
  if (typeof file.arrayBuffer === 'function') return file.arrayBuffer().then((buffer) => new Uint8Array(buffer));
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(new Uint8Array(reader.result as ArrayBuffer));
    reader.onerror = () => reject(reader.error);
    reader.readAsArrayBuffer(file);
  });
}

/** Uploads picked or dropped items by their bytes: folders first, then the files in order. */
export async function uploadItems(pane: FilePane, items: UploadItem[]): Promise<void> {
  if (!connected(pane) || items.length === 0) return;
  const { currentPath } = pane.store.getState();
  await busy(pane, async () => {
    try {
      for (const folder of folderOrder(items)) {
        await pane.command('create_directory', { path: joinPath(currentPath, folder.relativePath, pane.mode) });
      }
      for (const item of items) {
        if (item.type !== 'file' || !item.file) continue;
        const { directoryPath, fileName } = uploadTarget(currentPath, item.relativePath, pane.mode);
        if (item.file.size > WHOLE_UPLOAD_LIMIT) {
          await uploadLargeFile(pane, item.file, directoryPath, fileName);
          continue;
        }
        const bytes = await readBytes(item.file);
        await pane.command('upload_file', { directoryPath, fileName, data: Array.from(bytes) });
      }
    } finally {
      pane.store.setState({ activeTransferId: null, progress: null });
      await pane.list(currentPath).catch(() => {});
    }
  });
}

/**
 * A large file is staged (the banner shows its bytes going over), then uploaded by path as a
 * dropped desktop file is, or copied by the local copy, with the back end's progress. A file
 * the window reads itself is uploaded over SFTP while it is staged.
 */
async function uploadLargeFile(pane: FilePane, file: File, directoryPath: string, fileName: string): Promise<void> {
  const sessionId = pane.mode === 'local' ? LOCAL_FILES_SESSION_ID : pane.store.getState().sessionId;
  const transferId = newTransferId();
  const started = Date.now();
  const staging = (bytesTransferred: number, done = false) => ({
    transferId,
    sessionId: sessionId ?? '',
    fileName,
    kind: 'upload' as const,
    bytesTransferred,
    totalBytes: file.size,
    speedBytesPerSecond: Math.round(bytesTransferred / Math.max(0.001, (Date.now() - started) / 1000)),
    done,
  });
  pane.store.setState({ activeTransferId: transferId, progress: staging(0) });
  if (pane.mode === 'sftp' && canStageWhileUploading(file)) {
    // The upload's own progress follows the bytes as the window writes them.
    await stageWhileUploading(file, fileName, (stagedPath) =>
      invoke('sftp_upload_local_paths', { sessionId, directoryPath, localPaths: [stagedPath], transferId }),
    );
    return;
  }
  let stagingId: string | null = null;
  try {
    const stagedPath = await stageUpload(
      file,
      fileName,
      (id) => (stagingId = id),
      (sent) => pane.store.setState({ progress: staging(sent) }),
    );
    if (pane.mode === 'local') {
      const localPath = joinPath(directoryPath, fileName, 'local');
      await invoke('local_download_to_local', { sessionId: LOCAL_FILES_SESSION_ID, remotePath: stagedPath, localPath, transferId });
    } else {
      await invoke('sftp_upload_local_paths', { sessionId, directoryPath, localPaths: [stagedPath], transferId });
    }
  } finally {
    if (stagingId !== null) await discardStagedUpload(stagingId);
  }
}

/** Uploads operating-system paths dropped on the window (SFTP only, with progress). */
export async function uploadLocalPaths(pane: FilePane, localPaths: string[]): Promise<void> {
  if (!connected(pane) || pane.mode !== 'sftp' || localPaths.length === 0) return;
  const transferId = newTransferId();
  const { sessionId, currentPath } = pane.store.getState();
  pane.store.setState({ transferring: true, error: null, progress: null, activeTransferId: transferId });
  try {
    await invoke('sftp_upload_local_paths', { sessionId, directoryPath: currentPath, localPaths, transferId });
    await pane.list(currentPath);
  } catch (reason) {
    pane.fail(reason);
  } finally {
    pane.store.setState({ transferring: false, activeTransferId: null, progress: null });
  }
}

/** Downloads files to places chosen in the save dialog, one after the other. */
export async function download(pane: FilePane, entries: FileEntry[]): Promise<void> {
  const { sessionId } = pane.store.getState();
  if (!sessionId || entries.length === 0) return;
  pane.store.setState({ transferring: true, progress: null, error: null });
  try {
    for (const entry of entries) {
      if (entry.isDirectory) continue;
      try {
        const localPath = await dialog.save({ defaultPath: entry.name });
        if (!localPath) continue;
        const transferId = newTransferId();
        pane.store.setState({
          activeTransferId: transferId,
          progress: {
            transferId,
            sessionId,
            fileName: entry.name,
            kind: 'download',
            bytesTransferred: 0,
            totalBytes: entry.size,
            speedBytesPerSecond: 0,
            done: false,
          },
        });
        const args = {
          sessionId: pane.mode === 'local' ? LOCAL_FILES_SESSION_ID : sessionId,
          remotePath: entry.path,
          localPath,
          transferId,
        };
        await invoke(pane.mode === 'local' ? 'local_download_to_local' : 'sftp_download_to_local', args);
      } catch (reason) {
        pane.fail(reason);
      }
    }
  } finally {
    pane.store.setState({ transferring: false, progress: null, activeTransferId: null });
  }
}

/** Follows both progress events for this pane's session; returns the unsubscribe function. */
export function followProgress(pane: FilePane): () => void {
  if (!isDesktop()) return () => {};
  const take = (payload: TransferProgress) => {
    const { sessionId, activeTransferId } = pane.store.getState();
    if (!progressApplies(payload, sessionId, activeTransferId)) return;
    pane.store.setState({ progress: payload });
    if (payload.done && payload.transferId === pane.store.getState().activeTransferId) pane.store.setState({ activeTransferId: null });
  };
  const offDownload = listen<TransferProgress>('sftp-download-progress', take);
  const offUpload = listen<TransferProgress>('sftp-upload-progress', take);
  return () => {
    offDownload();
    offUpload();
  };
}

// ---- opening, previewing, editing ------------------------------------------------------------

export type OpenEditor = (path: string, content: string, save: (content: string) => Promise<void>) => void;

async function writeText(pane: FilePane, path: string, content: string): Promise<void> {
  await pane.command('write_text_file', { path, content });
}

/** Opens a file: media to the preview, text to the editor, anything else explained. */
export async function openEntry(pane: FilePane, entry: FileEntry | undefined, onOpenEditor?: OpenEditor): Promise<void> {
  if (!connected(pane) || !entry || entry.isDirectory) return;
  const decision = openDecision(entry);
  if (decision.kind === 'preview') return preview(pane, entry, decision.type);
  if (decision.kind === 'unsupported') {
    pane.store.setState({ error: t('sftp.editor.unsupportedFile') });
    return;
  }
  if (decision.kind === 'too-large') {
    pane.store.setState({ error: t('sftp.editor.fileTooLarge', { size: sizeText(EDIT_SIZE_LIMIT) }) });
    return;
  }
  pane.store.setState({ openingFile: true, error: null });
  try {
    const text = await pane.command<TextFileContent>('read_text_file', { path: entry.path });
    if (onOpenEditor) {
      onOpenEditor(text.path, text.content, (content) => saveOpened(pane, text.path, content));
    } else {
      pane.store.setState({ editor: { path: text.path, content: text.content, saving: false } });
    }
  } catch (reason) {
    pane.fail(reason);
  } finally {
    pane.store.setState({ openingFile: false });
  }
}

async function preview(pane: FilePane, entry: FileEntry, type: 'image' | 'video'): Promise<void> {
  pane.store.setState({ openingFile: true, error: null });
  await nextFrame();
  try {
    const file = await pane.command<FileDownload>('download_file', { path: entry.path });
    const blob = new Blob([new Uint8Array(file.data)], { type: mimeType(entry.name, type) });
    closeMedia(pane);
    pane.store.setState({ media: { url: URL.createObjectURL(blob), type, fileName: entry.name } });
  } catch (reason) {
    pane.fail(reason);
  } finally {
    pane.store.setState({ openingFile: false });
  }
}

function mimeType(name: string, type: 'image' | 'video'): string {
  const ext = name.toLowerCase().split('.').pop() ?? '';
  const known: Record<string, string> = {
    jpg: 'image/jpeg',
    jpeg: 'image/jpeg',
    png: 'image/png',
    gif: 'image/gif',
    webp: 'image/webp',
    svg: 'image/svg+xml',
    bmp: 'image/bmp',
    mp4: 'video/mp4',
    webm: 'video/webm',
    ogg: 'video/ogg',
    mov: 'video/quicktime',
  };
  return known[ext] ?? (type === 'image' ? 'image/*' : 'video/*');
}

export function closeMedia(pane: FilePane): void {
  const media = pane.store.getState().media;
  if (!media) return;
  URL.revokeObjectURL(media.url);
  pane.store.setState({ media: null });
}

/** Saves the standalone editor; closes it on success, keeps the text on failure. */
export async function saveEditor(pane: FilePane, content?: string): Promise<void> {
  const editor = pane.store.getState().editor;
  if (!connected(pane) || !editor) return;
  const text = content ?? editor.content;
  pane.store.setState({ editor: { ...editor, content: text, saving: true }, error: null });
  try {
    await writeText(pane, editor.path, text);
    pane.store.setState({ editor: null });
    await pane.list();
  } catch (reason) {
    pane.fail(reason);
    const current = pane.store.getState().editor;
    if (current) pane.store.setState({ editor: { ...current, saving: false } });
  }
}

/** The save function handed to another editor: failures are shown and passed on. */
// Its own state: a save during a running transfer must not end the transfer's busy state.
async function saveOpened(pane: FilePane, path: string, content: string): Promise<void> {
  pane.store.setState({ saving: true, error: null });
  try {
    await writeText(pane, path, content);
    await pane.list();
  } catch (reason) {
    pane.fail(reason);
    throw errorText(reason, { fromObjects: true });
  } finally {
    pane.store.setState({ saving: false });
  }
}
