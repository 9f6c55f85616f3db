import * as Dialog from '@radix-ui/react-dialog';
import {
  ChevronRight,
  Download,
  FilePlus,
  FolderPlus,
  FolderTree,
  LoaderCircle,
  Pencil,
  RefreshCw,
  Trash2,
  Unplug,
  Upload,
} from 'lucide-react';
import {
  memo,
  useEffect,
  useMemo,
  useRef,
  useState,
  type CSSProperties,
  type DragEvent,
  type MouseEvent as ReactMouseEvent,
  type ReactNode,
  type RefObject,
} from 'react';
import { useVirtualizer } from '@tanstack/react-virtual';
import { useStore } from 'zustand';
import { useConnectionStore, type HostRecord } from '../hosts/connectionStore';
import { OsIcon } from '../hosts/OsIcon';
import { hostVisual } from '../hosts/osMap';
import { appWindow, isDesktop } from '../shell/bridge';
import { useT } from '../shell/i18n';
import type { TerminalColors, TerminalTheme } from '../terminal/themes';
import './files.css';
import { collectDropItems, fileItem, hasFiles } from './dropItems';
import { FileTree } from './FileTree';
import { FileTypeIcon } from './FileTypeIcon';
import { filterHosts, needsTypedPassword, sftpHosts, validSelectedHost } from './paneHosts';
import { PaneDialogs } from './PaneDialogs';
import { PaneMenu, TransferBanner } from './PaneMenu';
import { download, followProgress, openEntry, openNameDialog, uploadItems, uploadLocalPaths } from './paneOps';
import { createFilePane, type FilePane as Pane, type PaneState } from './paneStore';
import { insideRect } from './transferRules';
import { breadcrumbs, modifiedText, parentPath, sizeText } from './paths';
import { isNavigable, type FileEntry } from './types';
import { onPrimaryDoubleClick } from '../shell/pointer';
import { SearchField } from '../shell/SearchField';
import { visibleText } from '../shell/visibleText';

export const LOCAL_FILES_LABEL = '本地文件';

export interface FilePaneProps {
  fixedConnectionId?: string;
  localMode?: boolean;
  embedded?: boolean;
  autoConnect?: boolean;
  persistenceKey?: string;
  onOpenEditor?: (path: string, content: string, save: (content: string) => Promise<void>) => void;
  theme?: TerminalColors;
  terminalTheme?: TerminalTheme;
}

function usePane<T>(pane: Pane, selector: (state: PaneState) => T): T {
  return useStore(pane.store, selector);
}

/** The embedded pane's colours, taken from the tab's terminal theme. */
function embeddedStyle(theme: TerminalColors | undefined): CSSProperties | undefined {
  if (!theme) return undefined;
  return {
    '--pane-bg': theme.background,
    '--pane-fg': theme.foreground,
    '--pane-border': theme.selectionBackground,
    '--pane-hover': theme.selectionBackground,
    '--pane-selection': theme.selectionBackground,
    '--pane-accent': theme.blue || theme.cyan || theme.foreground,
  } as CSSProperties;
}

function Spinner({ size = 14 }: { size?: number }) {
  return <LoaderCircle className="spin" size={size} aria-hidden="true" />;
}

function PasswordPrompt({ pane, host }: { pane: Pane; host: HostRecord | undefined }) {
  const t = useT();
  const open = usePane(pane, (s) => s.passwordPromptOpen);
  const typed = usePane(pane, (s) => s.typedPassword);
  const connecting = usePane(pane, (s) => s.connecting);
  return (
    <Dialog.Root open={open} onOpenChange={(next) => pane.store.setState({ passwordPromptOpen: next })}>
      <Dialog.Portal>
        <Dialog.Overlay className="dialog-overlay" />
        <Dialog.Content className="dialog-content" aria-describedby={undefined}>
          <Dialog.Title className="dialog-title">{t('sftp.passwordPlaceholder')}</Dialog.Title>
          <div className="dialog-subtitle">{host?.name}</div>
          <form
            onSubmit={(event) => {
              event.preventDefault();
              pane.submitPassword();
            }}
          >
            <input
              className="dialog-input"
              type="password"
              autoFocus
              placeholder={t('sftp.passwordPlaceholder')}
              aria-label={t('sftp.passwordPlaceholder')}
              value={typed}
              onChange={(event) => pane.store.setState({ typedPassword: event.target.value })}
            />
            <div className="dialog-buttons">
              <Dialog.Close asChild>
                <button type="button" className="button">
                  {t('connections.actions.cancel')}
                </button>
              </Dialog.Close>
              <button type="submit" className="button button-primary" disabled={typed === '' || connecting}>
                {connecting && <Spinner />}
                {t('sftp.connect')}
              </button>
            </div>
          </form>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}

function ConnectScreen({ pane, host }: { pane: Pane; host: HostRecord | undefined }) {
  const t = useT();
  const connecting = usePane(pane, (s) => s.connecting);
  const error = usePane(pane, (s) => s.error);
  const local = pane.mode === 'local';
  let action: ReactNode;
  if (local || host) {
    action = connecting ? (
      <div className="connecting" role="status">
        <span>{t('sftp.connecting')}</span>
        <span className="pulse-bars" aria-hidden="true">
          <i />
          <i />
          <i />
        </span>
        {host && !local && <span className="muted">{`${host.username}@${host.host}`}</span>}
      </div>
    ) : (
      <button type="button" className="button button-primary" onClick={() => pane.connectOrPrompt()}>
        {t('sftp.connect')}
      </button>
    );
  } else {
    action = <div className="muted">{pane.options.embedded ? t('sftp.noConnections') : t('sftp.noMatch')}</div>;
  }
  return (
    <div className="connect-screen">
      <FolderTree size={32} aria-hidden="true" className="connect-icon" />
      <div className="connect-title">{t('sftp.title')}</div>
      <div className="muted">{t('sftp.description')}</div>
      {local && <div className="local-label">{LOCAL_FILES_LABEL}</div>}
      {action}
      {error && (isDesktop() || error !== t('sftp.runtimeRequired')) && <div className="pane-error">{error}</div>}
      {!isDesktop() && <div className="pane-error">{t('sftp.runtimeRequired')}</div>}
    </div>
  );
}

function HostList({ pane, hosts }: { pane: Pane; hosts: HostRecord[] }) {
  const t = useT();
  const [query, setQuery] = useState('');
  const selectedId = usePane(pane, (s) => s.selectedHostId);
  const shown = useMemo(() => filterHosts(hosts, query), [hosts, query]);
  return (
    <aside className="pane-hosts">
      <SearchField className="pane-search" label={t('sftp.searchPlaceholder')} value={query} onChange={setQuery} />
      <div className="pane-host-rows" role="listbox" aria-label={t('sftp.title')}>
        {shown.length === 0 && (
          <div className="muted pane-host-empty">{hosts.length === 0 ? t('sftp.noConnections') : t('sftp.noMatch')}</div>
        )}
        {shown.map((host) => {
          const visual = hostVisual(host);
          return (
            <div
              key={host.id}
              role="option"
              aria-selected={host.id === selectedId}
              className={`pane-host${host.id === selectedId ? ' pane-host-selected' : ''}`}
              onClick={() => pane.selectHost(host.id)}
            >
              <span className="os-badge" style={{ background: visual.background, color: visual.foreground }}>
                <OsIcon host={host} size={14} color={visual.foreground} />
              </span>
              <span className="pane-host-text">
                <span className="pane-host-name">{host.name}</span>
                <span className="muted">{`${host.username}@${host.host}`}</span>
              </span>
            </div>
          );
        })}
      </div>
    </aside>
  );
}

function ToolButton({
  label,
  disabled,
  onClick,
  children,
}: {
  label: string;
  disabled: boolean;
  onClick: () => void;
  children: ReactNode;
}) {
  return (
    <button type="button" className="icon-button" aria-label={label} title={label} disabled={disabled} onClick={onClick}>
      {children}
    </button>
  );
}

function Toolbar({
  pane,
  host,
  onUpload,
  onOpenEditor,
}: {
  pane: Pane;
  host: HostRecord | undefined;
  onUpload: () => void;
  onOpenEditor?: FilePaneProps['onOpenEditor'];
}) {
  const t = useT();
  const currentPath = usePane(pane, (s) => s.currentPath);
  const homePath = usePane(pane, (s) => s.homePath);
  const transferring = usePane(pane, (s) => s.transferring);
  const opening = usePane(pane, (s) => s.openingFile);
  const entries = usePane(pane, (s) => s.entries);
  const selected = usePane(pane, (s) => s.selected);
  const chosen = entries.filter((entry) => selected.has(entry.path));
  const files = chosen.filter((entry) => !entry.isDirectory);
  const single = chosen.length === 1 ? chosen[0] : undefined;
  const crumbs = breadcrumbs(currentPath);
  return (
    <div className="pane-toolbar">
      <nav className="breadcrumbs" aria-label="path">
        <button type="button" className="crumb" disabled={transferring} onClick={() => void pane.list('/')}>
          /
        </button>
        {homePath !== '/' && (
          <button type="button" className="crumb" disabled={transferring} onClick={() => void pane.list(homePath)}>
            ~
          </button>
        )}
        {crumbs.map((crumb, index) => (
          <span key={crumb.path} className="crumb-part">
            {index > 0 && <ChevronRight size={12} aria-hidden="true" />}
            <button type="button" className="crumb" disabled={transferring} onClick={() => void pane.list(crumb.path)}>
              {crumb.label}
            </button>
          </span>
        ))}
      </nav>
      <div className="toolbar-right">
        <span className="toolbar-host">{pane.mode === 'local' ? LOCAL_FILES_LABEL : host?.name}</span>
        <ToolButton label={t('sftp.actions.upload')} disabled={transferring} onClick={onUpload}>
          <Upload size={15} aria-hidden="true" />
        </ToolButton>
        <ToolButton label={t('sftp.actions.newDirectory')} disabled={transferring} onClick={() => openNameDialog(pane, 'directory')}>
          <FolderPlus size={15} aria-hidden="true" />
        </ToolButton>
        <ToolButton label={t('sftp.actions.newFile')} disabled={transferring} onClick={() => openNameDialog(pane, 'file')}>
          <FilePlus size={15} aria-hidden="true" />
        </ToolButton>
        <ToolButton
          label={t('sftp.actions.edit')}
          disabled={transferring || opening || !single || single.isDirectory}
          onClick={() => void openEntry(pane, single, onOpenEditor)}
        >
          <Pencil size={15} aria-hidden="true" />
        </ToolButton>
        <ToolButton
          label={t('sftp.actions.download')}
          disabled={transferring || files.length === 0}
          onClick={() => void download(pane, files)}
        >
          <Download size={15} aria-hidden="true" />
        </ToolButton>
        <ToolButton
          label={t('sftp.actions.delete')}
          disabled={transferring || chosen.length === 0}
          onClick={() => pane.store.setState({ deleteTargets: chosen })}
        >
          <Trash2 size={15} aria-hidden="true" />
        </ToolButton>
        <ToolButton label={t('sftp.actions.refresh')} disabled={transferring} onClick={() => void pane.list()}>
          <RefreshCw size={15} aria-hidden="true" />
        </ToolButton>
        {pane.mode === 'sftp' && (
          <ToolButton label={t('sftp.changeHost')} disabled={transferring} onClick={() => void pane.disconnect()}>
            <Unplug size={15} aria-hidden="true" />
          </ToolButton>
        )}
        <span className="context-hint">{t('sftp.contextHint')}</span>
      </div>
    </div>
  );
}

function StatusLines({ pane }: { pane: Pane }) {
  const t = useT();
  const error = usePane(pane, (s) => s.error);
  const transferring = usePane(pane, (s) => s.transferring);
  const opening = usePane(pane, (s) => s.openingFile);
  return (
    <>
      {error && (
        <div className="pane-error" role="alert">
          {error}
        </div>
      )}
      {transferring ? (
        <TransferBanner pane={pane} />
      ) : (
        opening && (
          <div className="pane-status" role="status">
            <Spinner />
            <span>{t('sftp.editor.loading')}</span>
          </div>
        )
      )}
    </>
  );
}

function entrySize(entry: FileEntry): string {
  if (isNavigable(entry)) return '-';
  if (entry.isPackage && entry.size === 0) return '...';
  return sizeText(entry.size);
}

function ParentRow({ pane, embedded }: { pane: Pane; embedded: boolean }) {
  const currentPath = usePane(pane, (s) => s.currentPath);
  const parent = parentPath(currentPath);
  if (currentPath === '/' || parent === null) return null;
  return (
    <div
      className={embedded ? 'tree-row' : 'file-row'}
      role="row"
      style={embedded ? { paddingLeft: 8 } : undefined}
      onDoubleClick={onPrimaryDoubleClick(() => void pane.list(parent))}
    >
      <span className="file-cell-icon" />
      <span className="file-name">..</span>
    </div>
  );
}

/** Right-click: an entry outside the selection becomes the selection; empty space clears it. */
function openMenu(pane: Pane, event: ReactMouseEvent, entry?: FileEntry) {
  event.preventDefault();
  event.stopPropagation();
  const { selected } = pane.store.getState();
  if (entry && !selected.has(entry.path)) pane.store.setState({ selected: new Set([entry.path]) });
  if (!entry) pane.store.setState({ selected: new Set() });
  pane.store.setState({ contextMenu: { x: event.clientX, y: event.clientY, targetPath: entry?.path } });
}

interface FileRowProps {
  pane: Pane;
  entry: FileEntry;
  isSelected: boolean;
  onOpenEditor?: FilePaneProps['onOpenEditor'];
  style?: CSSProperties;
  index?: number;
  measure?: (element: HTMLElement | null) => void;
}

// One row; a click redraws only the rows whose selection changed.
const FileRow = memo(function FileRow({ pane, entry, isSelected, onOpenEditor, style, index, measure }: FileRowProps) {
  return (
    <div
      ref={measure}
      role="row"
      aria-selected={isSelected}
      data-path={entry.path}
      data-index={index}
      style={style}
      className={`file-row${isSelected ? ' file-row-selected' : ''}`}
      onClick={(event) => pane.select(entry.path, event.ctrlKey || event.metaKey)}
      onContextMenu={(event) => openMenu(pane, event, entry)}
      onDoubleClick={onPrimaryDoubleClick(() => {
        if (isNavigable(entry)) void pane.list(entry.path);
        else if (!entry.isDirectory) void openEntry(pane, entry, onOpenEditor);
      })}
    >
      <span className="file-cell-icon">
        <FileTypeIcon name={entry.name} isDirectory={entry.isDirectory} isPackage={entry.isPackage} />
      </span>
      <span className="file-name" role="gridcell">
        {visibleText(entry.name)}
      </span>
      <span className="file-size" role="gridcell">
        {entrySize(entry)}
      </span>
      <span className="file-modified" role="gridcell">
        {modifiedText(entry.modified)}
      </span>
    </div>
  );
});

/** Folders up to this size are drawn whole; larger ones draw only the rows in view. */
export const WINDOWED_ROWS_FROM = 400;
const ROW_HEIGHT = 26;

function WindowedRows({
  pane,
  entries,
  selected,
  onOpenEditor,
}: {
  pane: Pane;
  entries: FileEntry[];
  selected: ReadonlySet<string>;
  onOpenEditor?: FilePaneProps['onOpenEditor'];
}) {
  const list = useRef<HTMLDivElement>(null);
  const rows = useVirtualizer({
    count: entries.length,
    getScrollElement: () => list.current?.closest<HTMLElement>('.pane-files') ?? null,
    estimateSize: () => ROW_HEIGHT,
    // The header and the parent row sit above the rows inside the same scroller.
    scrollMargin: list.current?.offsetTop ?? 0,
    overscan: 12,
  });
  const items = rows.getVirtualItems();
  const margin = rows.options.scrollMargin;
  return (
    <div ref={list} role="rowgroup" style={{ position: 'relative', height: rows.getTotalSize() }}>
      {items.map((item) => {
        const entry = entries[item.index];
        return (
          <FileRow
            key={entry.path}
            pane={pane}
            entry={entry}
            isSelected={selected.has(entry.path)}
            onOpenEditor={onOpenEditor}
            index={item.index}
            measure={rows.measureElement}
            style={{ position: 'absolute', top: 0, left: 0, right: 0, transform: `translateY(${item.start - margin}px)` }}
          />
        );
      })}
    </div>
  );
}

function FileList({ pane, onOpenEditor }: { pane: Pane; onOpenEditor?: FilePaneProps['onOpenEditor'] }) {
  const t = useT();
  const entries = usePane(pane, (s) => s.entries);
  const selected = usePane(pane, (s) => s.selected);
  return (
    <div className="file-list" role="grid" aria-label={t('sftp.title')} aria-rowcount={entries.length}>
      <div className="file-row file-header" role="row">
        <span className="file-cell-icon" />
        <span className="file-name" role="columnheader">
          {t('sftp.columns.name')}
        </span>
        <span className="file-size" role="columnheader">
          {t('sftp.columns.size')}
        </span>
        <span className="file-modified" role="columnheader">
          {t('sftp.columns.modified')}
        </span>
      </div>
      <ParentRow pane={pane} embedded={false} />
      {entries.length === 0 && <div className="file-empty">{t('sftp.emptyDirectory')}</div>}
      {entries.length >= WINDOWED_ROWS_FROM ? (
        <WindowedRows pane={pane} entries={entries} selected={selected} onOpenEditor={onOpenEditor} />
      ) : (
        entries.map((entry) => (
          <FileRow key={entry.path} pane={pane} entry={entry} isSelected={selected.has(entry.path)} onOpenEditor={onOpenEditor} />
        ))
      )}
    </div>
  );
}

function Listing({ pane, theme, onOpenEditor }: { pane: Pane; theme?: TerminalColors; onOpenEditor?: FilePaneProps['onOpenEditor'] }) {
  const t = useT();
  const loading = usePane(pane, (s) => s.loading);
  const entries = usePane(pane, (s) => s.entries);
  const expanded = usePane(pane, (s) => s.expanded);
  const children = usePane(pane, (s) => s.children);
  const loadingDirs = usePane(pane, (s) => s.loadingDirs);
  const selected = usePane(pane, (s) => s.selected);
  if (loading) {
    return (
      <div className="file-loading" role="status">
        <Spinner />
        <span>{t('sftp.loading')}</span>
      </div>
    );
  }
  if (!pane.options.embedded) return <FileList pane={pane} onOpenEditor={onOpenEditor} />;
  return (
    <div className="file-tree-wrap">
      <ParentRow pane={pane} embedded />
      <FileTree
        entries={entries}
        expanded={expanded}
        children={children}
        loadingDirs={loadingDirs}
        selected={selected}
        theme={theme}
        onToggleExpand={(entry) => void pane.toggleExpansion(entry)}
        onToggleSelect={(path, additive) => pane.select(path, additive)}
        onContextMenu={(event, entry) => openMenu(pane, event, entry)}
        onNavigate={(entry) => void pane.list(entry.path)}
        onOpenFile={(entry) => void openEntry(pane, entry, onOpenEditor)}
      />
    </div>
  );
}

/** Keeps the selected host valid and applies the embedded pane's lifecycle rules. */
function usePaneLifecycle(pane: Pane, hosts: HostRecord[], props: FilePaneProps) {
  const { fixedConnectionId, localMode = false, embedded = false } = props;
  const autoConnect = props.autoConnect ?? !embedded;
  const selectedId = usePane(pane, (s) => s.selectedHostId);
  const sessionId = usePane(pane, (s) => s.sessionId);
  const host = hosts.find((item) => item.id === selectedId);

  useEffect(() => {
    const next = validSelectedHost(hosts, pane.store.getState().selectedHostId, fixedConnectionId, localMode);
    pane.selectHost(next);
  }, [pane, hosts, fixedConnectionId, localMode]);

  // A new host (or new credentials of it) forgets what was typed for the old one.
  const credentialKey = host ? `${host.id}|${host.authMethod}|${host.passwordRef ?? ''}|${host.sharedPassword ?? ''}` : '';
  const firstKey = useRef(true);
  useEffect(() => {
    if (firstKey.current) {
      firstKey.current = false;
      return;
    }
    pane.store.setState({ typedPassword: '', error: null });
  }, [pane, credentialKey]);

  // Remounting with a remembered session: show its folder again.
  const restoring = useRef(false);
  useEffect(() => {
    const state = pane.store.getState();
    if (state.sessionId && state.entries.length === 0 && !state.loading && !state.connecting) {
      restoring.current = true;
      void pane.list(state.currentPath).finally(() => {
        restoring.current = false;
      });
    }
    return () => pane.release();
  }, [pane]);

  useEffect(() => {
    if (!embedded) return;
    const state = pane.store.getState();
    const keep = (localMode && state.sessionId) || (state.sessionId && state.connectedHostId === selectedId);
    if (keep) return;
    pane.store.setState({
      entries: [],
      expanded: new Set(),
      children: new Map(),
      loadingDirs: new Set(),
      selected: new Set(),
      currentPath: '/',
      homePath: '/',
    });
  }, [pane, embedded, localMode, selectedId]);

  useEffect(() => {
    if (!embedded || !autoConnect || restoring.current) return;
    const state = pane.store.getState();
    if (localMode) {
      if (!state.sessionId && !state.connecting) void pane.connect();
      return;
    }
    if (!selectedId) {
      if (state.sessionId) void pane.disconnect();
      return;
    }
    if (state.sessionId && state.connectedHostId !== selectedId) {
      void pane.disconnect();
      return;
    }
    if (state.sessionId || state.connecting) return;
    const current = hosts.find((item) => item.id === selectedId);
    if (!current) return;
    if (needsTypedPassword(current) && state.typedPassword === '') pane.store.setState({ passwordPromptOpen: true });
    else void pane.connect();
    // Re-run on what changes the decision, not on the busy flags: a failed connect must not loop.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [pane, embedded, autoConnect, localMode, selectedId, sessionId, host !== undefined]);
  return host;
}

/** Progress events, page drops and native drops of desktop files. */
function useTransfers(pane: Pane, area: RefObject<HTMLDivElement | null>, connected: boolean) {
  useEffect(() => followProgress(pane), [pane, connected]);

  useEffect(() => {
    if (!isDesktop() || pane.mode !== 'sftp') return;
    return appWindow.onDragDropEvent((event) => {
      const store = pane.store;
      if (event.type === 'leave') {
        store.setState({ dragDepth: 0, nativeDragActive: false, dragOver: false });
        return;
      }
      const box = area.current?.getBoundingClientRect();
      const inside = box !== undefined && insideRect(event.position, window.devicePixelRatio || 1, box);
      const { sessionId, transferring } = store.getState();
      if (!inside || !sessionId || transferring) {
        if (event.type !== 'drop') store.setState({ dragOver: false });
        return;
      }
      if (event.type === 'enter' || event.type === 'over') {
        store.setState({ nativeDragActive: true, dragOver: true });
        return;
      }
      store.setState({ dragDepth: 0, nativeDragActive: false, ignorePageDropsUntil: Date.now() + 1000, dragOver: false });
      if (event.paths.length > 0) void uploadLocalPaths(pane, event.paths);
    });
  }, [pane, area]);

  const counts = (event: DragEvent) => {
    const { sessionId, transferring, nativeDragActive } = pane.store.getState();
    if (!sessionId || transferring || !hasFiles(event.dataTransfer)) return false;
    return !(isDesktop() && nativeDragActive);
  };
  return {
    onDragEnter(event: DragEvent) {
      if (!counts(event)) return;
      event.preventDefault();
      pane.store.setState((s) => ({ dragDepth: s.dragDepth + 1, dragOver: true }));
    },
    onDragOver(event: DragEvent) {
      if (!counts(event)) return;
      event.preventDefault();
      event.dataTransfer.dropEffect = 'copy';
      pane.store.setState({ dragOver: true });
    },
    onDragLeave(event: DragEvent) {
      const depth = Math.max(0, pane.store.getState().dragDepth - 1);
      pane.store.setState({ dragDepth: depth });
      const to = event.relatedTarget as Node | null;
      if (depth === 0 && !(to && area.current?.contains(to))) pane.store.setState({ dragOver: false });
    },
    onDrop(event: DragEvent) {
      const { nativeDragActive, ignorePageDropsUntil } = pane.store.getState();
      if (isDesktop() && (nativeDragActive || Date.now() < ignorePageDropsUntil)) {
        event.preventDefault();
        pane.store.setState({ dragDepth: 0, dragOver: false });
        return;
      }
      if (!counts(event)) return;
      event.preventDefault();
      pane.store.setState({ dragDepth: 0, dragOver: false });
      // The dropped entries must be read before the event ends.
      void collectDropItems(event.dataTransfer).then(
        (items) => uploadItems(pane, items),
        (reason) => pane.fail(reason),
      );
    },
  };
}

export function FilePane(props: FilePaneProps) {
  const { embedded = false, theme } = props;
  const [pane] = useState(() =>
    createFilePane({
      fixedConnectionId: props.fixedConnectionId,
      localMode: props.localMode,
      embedded,
      persistenceKey: props.persistenceKey,
    }),
  );
  const personal = useConnectionStore((s) => s.connections);
  const team = useConnectionStore((s) => s.sharedConnections);
  const hosts = useMemo(() => sftpHosts(personal, team), [personal, team]);
  const host = usePaneLifecycle(pane, hosts, props);
  const sessionId = usePane(pane, (s) => s.sessionId);
  const dragOver = usePane(pane, (s) => s.dragOver);
  const connected = sessionId !== null;
  const area = useRef<HTMLDivElement>(null);
  const picker = useRef<HTMLInputElement>(null);
  const drops = useTransfers(pane, area, connected);
  const openPicker = () => picker.current?.click();
  const t = useT();

  const body = connected ? (
    <div className="pane-main">
      {!embedded && <Toolbar pane={pane} host={host} onUpload={openPicker} onOpenEditor={props.onOpenEditor} />}
      {embedded && (
        <div className="pane-embedded-bar">
          <span className="pane-embedded-path mono" title={pane.store.getState().currentPath}>
            {pane.mode === 'local' ? LOCAL_FILES_LABEL : host?.name}
          </span>
        </div>
      )}
      <StatusLines pane={pane} />
      <div
        className="pane-files"
        ref={area}
        onContextMenu={(event) => openMenu(pane, event)}
        onDragEnter={drops.onDragEnter}
        onDragOver={drops.onDragOver}
        onDragLeave={drops.onDragLeave}
        onDrop={drops.onDrop}
      >
        <Listing pane={pane} theme={theme} onOpenEditor={props.onOpenEditor} />
        {dragOver && <div className="drop-overlay">{t('sftp.dragUpload')}</div>}
      </div>
      <input
        ref={picker}
        type="file"
        multiple
        hidden
        data-testid="file-picker"
        onChange={(event) => {
          const input = event.currentTarget;
          const items = Array.from(input.files ?? []).map(fileItem);
          void uploadItems(pane, items).finally(() => {
            input.value = '';
          });
        }}
      />
    </div>
  ) : (
    <ConnectScreen pane={pane} host={host} />
  );

  return (
    <div
      className={`file-pane${embedded ? ' file-pane-embedded' : ''}`}
      style={embedded ? embeddedStyle(theme) : undefined}
      data-mode={pane.mode}
      data-session={sessionId ?? undefined}
    >
      {!embedded && pane.mode === 'sftp' && <HostList pane={pane} hosts={hosts} />}
      {body}
      <PasswordPrompt pane={pane} host={host} />
      <PaneMenu pane={pane} onUpload={openPicker} onOpenEditor={props.onOpenEditor} />
      <PaneDialogs pane={pane} />
    </div>
  );
}
