import { ChevronRight, LoaderCircle } from 'lucide-react';
import { useRef, type CSSProperties, type MouseEvent } from 'react';
import { useVirtualizer } from '@tanstack/react-virtual';
import { useT } from '../shell/i18n';
import type { TerminalColors } from '../terminal/themes';
import { FileTypeIcon } from './FileTypeIcon';
import { isNavigable, type FileEntry } from './types';
import { onPrimaryDoubleClick } from '../shell/pointer';
import { visibleText } from '../shell/visibleText';

export interface FileTreeProps {
  entries: FileEntry[];
  expanded: ReadonlySet<string>;
  children: ReadonlyMap<string, FileEntry[]>;
  loadingDirs: ReadonlySet<string>;
  selected: ReadonlySet<string>;
  theme?: TerminalColors;
  onToggleExpand: (entry: FileEntry) => void;
  onToggleSelect: (path: string, additive: boolean) => void;
  onContextMenu: (event: MouseEvent, entry: FileEntry) => void;
  onNavigate: (entry: FileEntry) => void;
  onOpenFile: (entry: FileEntry) => void;
}

interface TreeRowProps {
  entry: FileEntry;
  depth: number;
  props: FileTreeProps;
  style?: CSSProperties;
  index?: number;
  measure?: (element: HTMLElement | null) => void;
}

function TreeRow({ entry, depth, props, style, index, measure }: TreeRowProps) {
  const { expanded, loadingDirs, selected, theme } = props;
  const navigable = isNavigable(entry);
  const open = navigable && expanded.has(entry.path);
  const isSelected = selected.has(entry.path);
  return (
    <div
      ref={measure}
      role="treeitem"
      aria-level={depth + 1}
      aria-expanded={navigable ? open : undefined}
      aria-selected={isSelected}
      className={`tree-row${isSelected ? ' tree-row-selected' : ''}`}
      style={{ ...style, paddingLeft: 8 + depth * 14, color: theme?.foreground }}
      title={visibleText(entry.name)}
      data-path={entry.path}
      data-index={index}
      onClick={(event) => {
        if (navigable) props.onToggleExpand(entry);
        else props.onToggleSelect(entry.path, event.ctrlKey || event.metaKey);
      }}
      onDoubleClick={onPrimaryDoubleClick(() => {
        if (navigable) props.onNavigate(entry);
        else if (!entry.isDirectory) props.onOpenFile(entry);
      })}
      onContextMenu={(event) => {
        event.preventDefault();
        event.stopPropagation();
        props.onContextMenu(event, entry);
      }}
    >
      <span className="tree-chevron">
        {navigable && <ChevronRight size={14} aria-hidden="true" style={{ transform: open ? 'rotate(90deg)' : undefined }} />}
      </span>
      <FileTypeIcon
        name={entry.name}
        isDirectory={entry.isDirectory}
        isPackage={entry.isPackage}
        expanded={open}
        selected={isSelected}
        theme={theme}
      />
      <span className="tree-name">{visibleText(entry.name)}</span>
      {loadingDirs.has(entry.path) && <LoaderCircle className="spin" size={12} aria-hidden="true" />}
    </div>
  );
}

function Rows({ entries, depth, props }: { entries: FileEntry[]; depth: number; props: FileTreeProps }) {
  return (
    <>
      {entries.map((entry) => {
        const open = isNavigable(entry) && props.expanded.has(entry.path);
        const cached = open ? props.children.get(entry.path) : undefined;
        return (
          <div key={entry.path} role="none">
            <TreeRow entry={entry} depth={depth} props={props} />
            {cached && cached.length > 0 && (
              <div role="group">
                <Rows entries={cached} depth={depth + 1} props={props} />
              </div>
            )}
          </div>
        );
      })}
    </>
  );
}

interface FlatRow {
  entry: FileEntry;
  depth: number;
}

/** The rows shown, open folders' children under them, in drawing order. */
function visibleRows(entries: FileEntry[], depth: number, props: FileTreeProps, out: FlatRow[] = []): FlatRow[] {
  for (const entry of entries) {
    out.push({ entry, depth });
    const cached = isNavigable(entry) && props.expanded.has(entry.path) ? props.children.get(entry.path) : undefined;
    if (cached && cached.length > 0) visibleRows(cached, depth + 1, props, out);
  }
  return out;
}

/** Trees up to this many shown rows are drawn whole; larger ones draw only the rows in view. */
const WINDOWED_ROWS_FROM = 400;

function WindowedRows({ rows, props }: { rows: FlatRow[]; props: FileTreeProps }) {
  const list = useRef<HTMLDivElement>(null);
  const view = useVirtualizer({
    count: rows.length,
    getScrollElement: () => list.current?.closest<HTMLElement>('.pane-files') ?? null,
    estimateSize: () => 24,
    scrollMargin: list.current?.offsetTop ?? 0,
    overscan: 12,
  });
  const margin = view.options.scrollMargin;
  return (
    <div ref={list} role="none" style={{ position: 'relative', height: view.getTotalSize() }}>
      {view.getVirtualItems().map((item) => {
        const { entry, depth } = rows[item.index];
        return (
          <TreeRow
            key={entry.path}
            entry={entry}
            depth={depth}
            props={props}
            index={item.index}
            measure={view.measureElement}
            style={{ position: 'absolute', top: 0, left: 0, right: 0, transform: `translateY(${item.start - margin}px)` }}
          />
        );
      })}
    </div>
  );
}

/** The embedded pane's listing: folders open in place and fetch their children once. */
export function FileTree(props: FileTreeProps) {
  const t = useT();
  const rows = visibleRows(props.entries, 0, props);
  if (props.entries.length === 0) return <div className="file-empty">{t('sftp.emptyDirectory')}</div>;
  return (
    <div role="tree" className="file-tree">
      {rows.length >= WINDOWED_ROWS_FROM ? (
        <WindowedRows rows={rows} props={props} />
      ) : (
        <Rows entries={props.entries} depth={0} props={props} />
      )}
    </div>
  );
}
