import { ChevronRight, LoaderCircle } from 'lucide-react';
import type { MouseEvent } from 'react';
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

function Rows({ entries, depth, props }: { entries: FileEntry[]; depth: number; props: FileTreeProps }) {
  const { expanded, children, loadingDirs, selected, theme } = props;
  return (
    <>
      {entries.map((entry) => {
        const navigable = isNavigable(entry);
        const open = navigable && expanded.has(entry.path);
        const isSelected = selected.has(entry.path);
        const cached = open ? children.get(entry.path) : undefined;
        return (
          <div key={entry.path} role="none">
            <div
              role="treeitem"
              aria-level={depth + 1}
              aria-expanded={navigable ? open : undefined}
              aria-selected={isSelected}
              className={`tree-row${isSelected ? ' tree-row-selected' : ''}`}
              style={{ paddingLeft: 8 + depth * 14, color: theme?.foreground }}
              title={visibleText(entry.name)}
              data-path={entry.path}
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
                {navigable && (
                  <ChevronRight size={14} aria-hidden="true" style={{ transform: open ? 'rotate(90deg)' : undefined }} />
                )}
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

/** The embedded pane's listing: folders open in place and fetch their children once. */
export function FileTree(props: FileTreeProps) {
  const t = useT();
  if (props.entries.length === 0) return <div className="file-empty">{t('sftp.emptyDirectory')}</div>;
  return (
    <div role="tree" className="file-tree">
      <Rows entries={props.entries} depth={0} props={props} />
    </div>
  );
}
