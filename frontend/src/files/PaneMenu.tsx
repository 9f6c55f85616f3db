import { useEffect, useRef } from 'react';
import { useStore } from 'zustand';
import { useT, type MessageKey } from '../shell/i18n';
import { contextEntries, menuHints, menuItems, type MenuAction } from './contextMenu';
import { isMac } from '../shell/layout';
import { compress, copyPaths, cut, download, extract, openEntry, openNameDialog, paste, type OpenEditor } from './paneOps';
import type { FilePane } from './paneStore';
import { bannerNumbers } from './transferRules';

const LABELS: Record<MenuAction, MessageKey> = {
  open: 'sftp.actions.open',
  copyPath: 'sftp.actions.copyPath',
  edit: 'sftp.actions.edit',
  download: 'sftp.actions.download',
  newDirectory: 'sftp.actions.newDirectory',
  newFile: 'sftp.actions.newFile',
  upload: 'sftp.actions.upload',
  paste: 'sftp.actions.paste',
  refresh: 'sftp.actions.refresh',
  changeHost: 'sftp.changeHost',
  cut: 'sftp.actions.cut',
  compress: 'sftp.actions.compress',
  extract: 'sftp.actions.extract',
  rename: 'sftp.actions.rename',
  details: 'sftp.actions.details',
  delete: 'sftp.actions.delete',
};

export function PaneMenu({ pane, onUpload, onOpenEditor }: { pane: FilePane; onUpload: () => void; onOpenEditor?: OpenEditor }) {
  const t = useT();
  const menu = useStore(pane.store, (s) => s.contextMenu);
  const entries = useStore(pane.store, (s) => s.entries);
  const selected = useStore(pane.store, (s) => s.selected);
  const clipboard = useStore(pane.store, (s) => s.clipboard);
  const box = useRef<HTMLDivElement>(null);
  const hints = menuHints(isMac());

  useEffect(() => {
    if (!menu) return;
    const close = () => pane.store.setState({ contextMenu: null });
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') close();
    };
    // A press anywhere else closes it; a right-click there then opens the next menu. Some
    // engines also send "click" for the right button, so the opening click must not count.
    const onPress = (event: MouseEvent) => {
      if (!(event.target instanceof Node && box.current?.contains(event.target))) close();
    };
    window.addEventListener('mousedown', onPress, true);
    window.addEventListener('keydown', onKey);
    window.addEventListener('resize', close);
    window.addEventListener('scroll', close, true);
    return () => {
      window.removeEventListener('mousedown', onPress, true);
      window.removeEventListener('keydown', onKey);
      window.removeEventListener('resize', close);
      window.removeEventListener('scroll', close, true);
    };
  }, [pane, menu]);

  if (!menu) return null;
  const targets = contextEntries(menu, entries, selected);
  const single = targets.length === 1 ? targets[0] : undefined;
  const items = menuItems(targets, { clipboard: (clipboard?.entries.length ?? 0) > 0, sftp: pane.mode === 'sftp' });
  // Cannot start with or repeat a separator.
  const shown = items.filter((item, index) => item !== 'separator' || (index > 0 && items[index - 1] !== 'separator'));

  const run = (action: MenuAction) => {
    pane.store.setState({ contextMenu: null });
    const files = targets.filter((entry) => !entry.isDirectory);
    switch (action) {
      case 'open':
        if (single) void pane.list(single.path);
        break;
      case 'copyPath':
        void copyPaths(pane, targets);
        break;
      case 'edit':
        void openEntry(pane, single, onOpenEditor);
        break;
      case 'download':
        void download(pane, files);
        break;
      case 'newDirectory':
        openNameDialog(pane, 'directory');
        break;
      case 'newFile':
        openNameDialog(pane, 'file');
        break;
      case 'upload':
        onUpload();
        break;
      case 'paste':
        void paste(pane, single);
        break;
      case 'refresh':
        void pane.list();
        break;
      case 'changeHost':
        void pane.disconnect();
        break;
      case 'cut':
        cut(pane, targets);
        break;
      case 'compress':
        void compress(pane, targets);
        break;
      case 'extract':
        void extract(pane, targets);
        break;
      case 'rename':
        if (single) openNameDialog(pane, 'rename', single);
        break;
      case 'details':
        if (single) pane.store.setState({ detailsEntry: single });
        break;
      case 'delete':
        pane.store.setState({ deleteTargets: targets });
        break;
    }
  };

  return (
    <div
      ref={box}
      className="pane-menu"
      role="menu"
      style={{ left: Math.min(menu.x, window.innerWidth - 220), top: Math.min(menu.y, window.innerHeight - 40 - shown.length * 28) }}
      onClick={(event) => event.stopPropagation()}
      onContextMenu={(event) => {
        event.preventDefault();
        event.stopPropagation();
      }}
    >
      {shown.map((item, index) =>
        item === 'separator' ? (
          <div key={`sep-${index}`} className="menu-separator" role="separator" />
        ) : (
          <button
            key={item}
            type="button"
            role="menuitem"
            className={`menu-item${item === 'delete' ? ' menu-item-danger' : ''}`}
            onClick={() => run(item)}
          >
            <span>{t(LABELS[item])}</span>
            {hints[item] && <span className="menu-hint">{hints[item]}</span>}
          </button>
        ),
      )}
    </div>
  );
}

export function TransferBanner({ pane }: { pane: FilePane }) {
  const t = useT();
  const progress = useStore(pane.store, (s) => s.progress);
  if (!progress) {
    return (
      <div className="pane-status" role="status">
        <span className="spin-dot" aria-hidden="true" />
        <span>{t('sftp.transferring')}</span>
      </div>
    );
  }
  const numbers = bannerNumbers(progress);
  const label =
    progress.kind === 'upload'
      ? t('sftp.uploadingFile', { fileName: progress.fileName })
      : t('sftp.transferringFile', { fileName: progress.fileName });
  return (
    <div className="transfer-banner" role="status" aria-label={label}>
      <div className="transfer-line">
        <span className="spin-dot" aria-hidden="true" />
        <span className="transfer-name">{label}</span>
        <span className="transfer-percent">{`${numbers.percent}%`}</span>
      </div>
      <div className="transfer-bar" role="progressbar" aria-valuemin={0} aria-valuemax={100} aria-valuenow={numbers.percent}>
        <div className="transfer-fill" style={{ width: `${numbers.percent}%` }} />
      </div>
      <div className="transfer-line transfer-numbers">
        <span>{numbers.sizes}</span>
        <span>{numbers.speed}</span>
      </div>
    </div>
  );
}
