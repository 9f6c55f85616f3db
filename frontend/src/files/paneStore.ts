// One file pane's state and the commands behind it; the view only renders this store.
import { createStore, type StoreApi } from 'zustand/vanilla';
import { useConnectionStore, type HostRecord } from '../hosts/connectionStore';
import { resolve_connection_secrets } from '../hosts/resolveSecrets';
import { invoke, isDesktop } from '../shell/bridge';
import { t } from '../shell/i18n';
import { LOCAL_FILES_SESSION_ID, paneSession, recordPaneSession } from '../shell/paneSessions';
import { needsTypedPassword, sftpConnection, sftpHosts } from './paneHosts';
import type { PaneMode } from './paths';
import type { DirectoryListing, EntrySize, FileEntry, SftpConnectResult, TransferProgress } from './types';
import { isNavigable } from './types';
import { errorText } from '../shell/errorText';

export { LOCAL_FILES_SESSION_ID };

export interface PaneOptions {
  fixedConnectionId?: string;
  localMode?: boolean;
  embedded?: boolean;
  persistenceKey?: string;
}

export interface ContextMenuState {
  x: number;
  y: number;
  targetPath?: string;
}

export type NameDialogMode = 'directory' | 'file' | 'rename';

export interface NameDialogState {
  mode: NameDialogMode;
  value: string;
  target?: FileEntry;
}

export interface EditorState {
  path: string;
  content: string;
  saving: boolean;
}

export interface MediaState {
  url: string;
  type: 'image' | 'video';
  fileName: string;
}

export interface PaneState {
  selectedHostId: string | null;
  connectedHostId: string | null;
  sessionId: string | null;
  currentPath: string;
  homePath: string;
  entries: FileEntry[];
  expanded: ReadonlySet<string>;
  children: ReadonlyMap<string, FileEntry[]>;
  loadingDirs: ReadonlySet<string>;
  selected: ReadonlySet<string>;
  typedPassword: string;
  passwordPromptOpen: boolean;
  connecting: boolean;
  loading: boolean;
  transferring: boolean;
  /** A save from an editor outside the pane (the terminal tab's) is on its way. */
  saving: boolean;
  openingFile: boolean;
  dragOver: boolean;
  progress: TransferProgress | null;
  activeTransferId: string | null;
  error: string | null;
  contextMenu: ContextMenuState | null;
  clipboard: { mode: 'cut'; entries: FileEntry[] } | null;
  nameDialog: NameDialogState | null;
  deleteTargets: FileEntry[] | null;
  detailsEntry: FileEntry | null;
  editor: EditorState | null;
  media: MediaState | null;
  dragDepth: number;
  nativeDragActive: boolean;
  ignorePageDropsUntil: number;
}

export type PaneStore = StoreApi<PaneState>;

const EMPTY_SET: ReadonlySet<string> = new Set();
const EMPTY_MAP: ReadonlyMap<string, FileEntry[]> = new Map();

const CLEARED_TREE = {
  expanded: EMPTY_SET,
  children: EMPTY_MAP,
  loadingDirs: EMPTY_SET,
  selected: EMPTY_SET,
};

/** The back end's text for a call on a connection the server has ended. */
export const CONNECTION_LOST = 'the connection to the server was lost';

/** Lets the busy state paint before the work starts; a hidden page still goes on. */
export function nextFrame(): Promise<void> {
  return new Promise((resolve) => {
    let finished = false;
    const finish = () => {
      if (finished) return;
      finished = true;
      resolve();
    };
    if (typeof requestAnimationFrame === 'function') requestAnimationFrame(finish);
    setTimeout(finish, 50);
  });
}

/** Entries with the new package sizes; the same array when nothing changed. */
export function applySizes(entries: FileEntry[], sizes: ReadonlyMap<string, number>): FileEntry[] {
  let changed = false;
  const next = entries.map((entry) => {
    const size = sizes.get(entry.path);
    if (!entry.isPackage || typeof size !== 'number' || size === entry.size) return entry;
    changed = true;
    return { ...entry, size };
  });
  return changed ? next : entries;
}

function withMember(set: ReadonlySet<string>, member: string, present: boolean): ReadonlySet<string> {
  if (set.has(member) === present) return set;
  const next = new Set(set);
  if (present) next.add(member);
  else next.delete(member);
  return next;
}

export function paneHosts(): HostRecord[] {
  const { connections, sharedConnections } = useConnectionStore.getState();
  return sftpHosts(connections, sharedConnections);
}

export interface FilePane {
  store: PaneStore;
  mode: PaneMode;
  options: PaneOptions;
  selectedHost(): HostRecord | undefined;
  /** The session's own arguments: `sessionId` in SFTP mode, nothing in local mode. */
  sessionArgs(): Record<string, unknown>;
  /** A command of the pane's mode: "sftp_<name>" or "local_<name>". */
  command<T>(name: string, args: Record<string, unknown>): Promise<T>;
  /** Connects the selected host; `keepPath` lists that folder instead of the home folder. */
  connect(keepPath?: string): Promise<void>;
  connectOrPrompt(): void;
  submitPassword(): void;
  list(path?: string): Promise<void>;
  resolvePackageSizes(scope: 'root' | 'child', path: string, entries: FileEntry[]): Promise<void>;
  toggleExpansion(entry: FileEntry): Promise<void>;
  select(path: string, additive: boolean): void;
  disconnect(): Promise<void>;
  selectHost(id: string | null): void;
  fail(reason: unknown): void;
  release(): void;
}

export function createFilePane(options: PaneOptions): FilePane {
  const mode: PaneMode = options.localMode ? 'local' : 'sftp';
  const remembered = options.embedded && options.persistenceKey ? paneSession(options.persistenceKey) : undefined;
  const store = createStore<PaneState>()(() => ({
    selectedHostId: options.localMode ? null : (options.fixedConnectionId ?? paneHosts()[0]?.id ?? null),
    connectedHostId: remembered?.connectedConnectionId ?? null,
    sessionId: remembered?.sessionId ?? null,
    currentPath: remembered?.currentPath ?? '/',
    homePath: remembered?.homePath ?? '/',
    entries: [],
    ...CLEARED_TREE,
    typedPassword: '',
    passwordPromptOpen: false,
    connecting: false,
    loading: false,
    transferring: false,
    saving: false,
    openingFile: false,
    dragOver: false,
    progress: null,
    activeTransferId: null,
    error: null,
    contextMenu: null,
    clipboard: null,
    nameDialog: null,
    deleteTargets: null,
    detailsEntry: null,
    editor: null,
    media: null,
    dragDepth: 0,
    nativeDragActive: false,
    ignorePageDropsUntil: 0,
  }));
  const { getState: get, setState: set } = store;

  const endSession = (sessionId: string) => {
    if (sessionId !== LOCAL_FILES_SESSION_ID && isDesktop()) invoke('disconnect_sftp', { sessionId }).catch(() => {});
  };

  // The embedded pane keeps its session for the tab in the page-wide record.
  let unsubscribe: (() => void) | undefined;
  let released = false;
  let connectAttempt = 0;
  let reconnecting = false;
  if (options.embedded && options.persistenceKey) {
    const key = options.persistenceKey;
    unsubscribe = store.subscribe((state, previous) => {
      if (
        state.sessionId === previous.sessionId &&
        state.connectedHostId === previous.connectedHostId &&
        state.currentPath === previous.currentPath &&
        state.homePath === previous.homePath
      )
        return;
      // A session left for this tab by a pane that went away while connecting is replaced.
      const recorded = paneSession(key);
      if (recorded && recorded.sessionId !== previous.sessionId && recorded.sessionId !== state.sessionId) endSession(recorded.sessionId);
      recordPaneSession(
        key,
        state.sessionId
          ? {
              sessionId: state.sessionId,
              connectedConnectionId: state.connectedHostId ?? '',
              currentPath: state.currentPath,
              homePath: state.homePath,
            }
          : null,
      );
    });
  }

  const pane: FilePane = {
    store,
    mode,
    options,

    selectedHost() {
      const id = get().selectedHostId;
      return id ? paneHosts().find((host) => host.id === id) : undefined;
    },

    sessionArgs() {
      const { sessionId } = get();
      return mode === 'sftp' ? { sessionId } : {};
    },

    command<T>(name: string, args: Record<string, unknown>) {
      return invoke<T>(`${mode}_${name}`, { ...pane.sessionArgs(), ...args });
    },

    fail(reason) {
      const text = errorText(reason, { fromObjects: true });
      set({ error: text === CONNECTION_LOST ? t('sftp.errors.connectionLost') : text });
    },

    async connect(keepPath) {
      if (!isDesktop()) {
        set({ error: t('sftp.runtimeRequired') });
        return;
      }
      if (mode === 'local') {
        set({ connecting: true, error: null });
        await nextFrame();
        try {
          const listing = await invoke<DirectoryListing>('local_list_directory', {});
          set({
            sessionId: LOCAL_FILES_SESSION_ID,
            connectedHostId: LOCAL_FILES_SESSION_ID,
            currentPath: listing.currentPath,
            homePath: listing.homePath,
            entries: listing.entries,
            ...CLEARED_TREE,
            progress: null,
          });
        } catch (reason) {
          pane.fail(reason);
        } finally {
          set({ connecting: false });
        }
        return;
      }
      const host = pane.selectedHost();
      if (!host) return;
      const attempt = ++connectAttempt;
      set({ connecting: true, error: null });
      await nextFrame();
      let result: SftpConnectResult;
      try {
        const resolved = await resolve_connection_secrets(host);
        const connection = sftpConnection(resolved, host, get().typedPassword);
        result = await invoke<SftpConnectResult>('connect_sftp', { connection });
      } catch (reason) {
        if (released || attempt !== connectAttempt) return;
        set({ connecting: false, error: errorText(reason, { fromObjects: true }) });
        if (host.authMethod === 'password') set({ passwordPromptOpen: true });
        return;
      }
      if (released) {
        // Gone while connecting: the tab keeps the session if nothing else holds it, else it ends.
        const key = options.embedded ? options.persistenceKey : undefined;
        if (key && !paneSession(key)) {
          recordPaneSession(key, {
            sessionId: result.sessionId,
            connectedConnectionId: host.id,
            currentPath: result.currentPath,
            homePath: result.homePath,
          });
        } else endSession(result.sessionId);
        return;
      }
      // Abandoned meanwhile (another host was chosen): the late session is not kept.
      if (attempt !== connectAttempt) {
        endSession(result.sessionId);
        return;
      }
      set({
        connecting: false,
        sessionId: result.sessionId,
        connectedHostId: host.id,
        currentPath: result.currentPath,
        homePath: result.homePath,
        entries: [],
        ...CLEARED_TREE,
        progress: null,
      });
      await pane.list(keepPath ?? result.currentPath);
    },

    connectOrPrompt() {
      const host = pane.selectedHost();
      if (mode === 'sftp' && needsTypedPassword(host) && get().typedPassword === '') {
        set({ passwordPromptOpen: true });
        return;
      }
      void pane.connect();
    },

    submitPassword() {
      if (get().typedPassword === '' || get().connecting) return;
      set({ passwordPromptOpen: false });
      void pane.connect();
    },

    async list(path) {
      const { sessionId } = get();
      if (!sessionId) return;
      const target = path ?? get().currentPath;
      set({ loading: true, error: null });
      await nextFrame();
      try {
        const listing =
          mode === 'local'
            ? await invoke<DirectoryListing>('local_list_directory', { path: target })
            : await invoke<DirectoryListing>('sftp_list_directory', { sessionId, path: target });
        if (get().sessionId !== sessionId) return;
        set({ currentPath: listing.currentPath, homePath: listing.homePath, entries: listing.entries, selected: EMPTY_SET });
        void pane.resolvePackageSizes('root', listing.currentPath, listing.entries);
      } catch (reason) {
        if (get().sessionId !== sessionId) return;
        // The server ended the session: a new one (same host, same secret) lists the same folder.
        if (
          mode === 'sftp' &&
          errorText(reason, { fromObjects: true }) === CONNECTION_LOST &&
          !reconnecting &&
          pane.selectedHost()?.id === get().connectedHostId
        ) {
          set({ loading: false });
          reconnecting = true;
          endSession(sessionId);
          set({ sessionId: null });
          try {
            await pane.connect(target);
          } finally {
            reconnecting = false;
          }
          return;
        }
        pane.fail(reason);
      } finally {
        set({ loading: false });
      }
    },

    async resolvePackageSizes(scope, path, entries) {
      const paths = entries.filter((entry) => entry.isPackage).map((entry) => entry.path);
      if (paths.length === 0) return;
      let map: Map<string, number>;
      try {
        const sizes = await pane.command<EntrySize[]>('resolve_entry_sizes', { paths });
        map = new Map(sizes.map((item) => [item.path, item.size]));
      } catch {
        return;
      }
      if (scope === 'root') {
        if (get().currentPath !== path) return;
        const next = applySizes(get().entries, map);
        if (next !== get().entries) set({ entries: next });
        return;
      }
      const cached = get().children.get(path);
      if (!cached) return;
      const next = applySizes(cached, map);
      if (next !== cached) set({ children: new Map(get().children).set(path, next) });
    },

    async toggleExpansion(entry) {
      if (!isNavigable(entry)) return;
      const state = get();
      const wasOpen = state.expanded.has(entry.path);
      set({ expanded: withMember(state.expanded, entry.path, !wasOpen) });
      const { sessionId } = state;
      if (wasOpen || !sessionId) return;
      if (state.children.has(entry.path) || state.loadingDirs.has(entry.path)) return;
      set({ loadingDirs: withMember(get().loadingDirs, entry.path, true) });
      try {
        const listing =
          mode === 'local'
            ? await invoke<DirectoryListing>('local_list_directory', { path: entry.path })
            : await invoke<DirectoryListing>('sftp_list_directory', { sessionId, path: entry.path });
        if (get().sessionId !== sessionId) return;
        set({ children: new Map(get().children).set(entry.path, listing.entries) });
        void pane.resolvePackageSizes('child', entry.path, listing.entries);
      } catch (reason) {
        if (get().sessionId === sessionId) pane.fail(reason);
      } finally {
        set({ loadingDirs: withMember(get().loadingDirs, entry.path, false) });
      }
    },

    select(path, additive) {
      const { selected } = get();
      if (!additive) set({ selected: new Set([path]) });
      else set({ selected: withMember(selected, path, !selected.has(path)) });
    },

    async disconnect() {
      const { sessionId } = get();
      if (sessionId && mode === 'sftp' && isDesktop()) {
        try {
          await invoke('disconnect_sftp', { sessionId });
        } catch {
          // The session may already be gone.
        }
      }
      set({
        sessionId: null,
        connectedHostId: null,
        entries: [],
        ...CLEARED_TREE,
        progress: null,
        activeTransferId: null,
        error: null,
        currentPath: '/',
        homePath: '/',
      });
    },

    selectHost(id) {
      if (id === get().selectedHostId) return;
      // Choosing another host abandons a connect still on its way.
      if (get().connecting && mode === 'sftp') {
        connectAttempt += 1;
        set({ selectedHostId: id, connecting: false, passwordPromptOpen: false });
        return;
      }
      set({ selectedHostId: id });
    },

    release() {
      released = true;
      unsubscribe?.();
      const { sessionId } = get();
      // An embedded pane's session belongs to its tab; the tab's closing ends it.
      if (options.embedded && options.persistenceKey) return;
      if (sessionId && mode === 'sftp') endSession(sessionId);
    },
  };
  return pane;
}
