// What the pane's context menu offers for the entries it acts on.
import { isEditable } from './openRules';
import { isNavigable, type FileEntry } from './types';
import type { ContextMenuState } from './paneStore';

export type MenuAction =
  | 'open'
  | 'copyPath'
  | 'edit'
  | 'download'
  | 'newDirectory'
  | 'newFile'
  | 'upload'
  | 'paste'
  | 'refresh'
  | 'changeHost'
  | 'cut'
  | 'compress'
  | 'extract'
  | 'rename'
  | 'details'
  | 'delete';

export type MenuItem = MenuAction | 'separator';

const ARCHIVE = /\.(zip|tar\.gz|tgz)$/;

export function isArchive(name: string): boolean {
  return ARCHIVE.test(name.toLowerCase());
}

/** The entries a menu acts on: the selection when the target is in it, else the target alone. */
export function contextEntries(menu: ContextMenuState | null, entries: FileEntry[], selected: ReadonlySet<string>): FileEntry[] {
  const chosen = entries.filter((entry) => selected.has(entry.path));
  if (menu?.targetPath) {
    const target = entries.find((entry) => entry.path === menu.targetPath);
    if (target) return selected.has(target.path) ? chosen : [target];
  }
  return chosen;
}

export function menuItems(entries: FileEntry[], options: { clipboard: boolean; sftp: boolean }): MenuItem[] {
  const single = entries.length === 1 ? entries[0] : undefined;
  const items: MenuItem[] = [];
  if (single && isNavigable(single)) items.push('open');
  if (entries.length > 0) items.push('copyPath');
  if (single && !single.isDirectory) {
    if (isEditable(single)) items.push('edit');
    items.push('download');
  }
  if (!single) {
    items.push('newDirectory', 'newFile', 'upload');
    if (options.clipboard) items.push('paste');
    items.push('separator', 'refresh');
    if (options.sftp) items.push('changeHost');
  }
  if (entries.length > 0) {
    items.push('separator');
    if (options.clipboard && (!single || isNavigable(single)) && !items.includes('paste')) items.push('paste');
    items.push('cut', 'compress');
    if (single && isArchive(single.name)) items.push('extract');
    if (single) items.push('rename', 'details');
    items.push('separator', 'delete');
  }
  return items;
}

/** The keys shown beside menu items, as this platform writes them. */
export function menuHints(mac: boolean): Partial<Record<MenuAction, string>> {
  return mac
    ? ({ copyPath: '⌘⇧C', paste: '⌘V', refresh: '⌘R', cut: '⌘X', delete: '⌫' } as const)
    : ({ copyPath: 'Ctrl+Shift+C', paste: 'Ctrl+V', refresh: 'Ctrl+R', cut: 'Ctrl+X', delete: 'Delete' } as const);
}
