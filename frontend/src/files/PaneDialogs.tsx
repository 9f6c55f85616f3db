import * as Dialog from '@radix-ui/react-dialog';
import { LoaderCircle, X } from 'lucide-react';
import type { ReactNode } from 'react';
import { useStore } from 'zustand';
import { useT } from '../shell/i18n';
import { CodeEditor } from './CodeEditor';
import { fileInfo } from './openRules';
import { closeMedia, confirmDelete, confirmNameDialog, saveEditor } from './paneOps';
import type { FilePane } from './paneStore';
import { modifiedText, permissionsText, sizeText } from './paths';
import { visibleText } from '../shell/visibleText';

function PaneDialog({
  open,
  onClose,
  title,
  subtitle,
  children,
  wide = false,
  closable = true,
}: {
  open: boolean;
  onClose: () => void;
  title: string;
  subtitle?: ReactNode;
  children: ReactNode;
  wide?: boolean;
  closable?: boolean;
}) {
  return (
    <Dialog.Root open={open} onOpenChange={(next) => !next && closable && onClose()}>
      <Dialog.Portal>
        <Dialog.Overlay className="dialog-overlay" />
        <Dialog.Content className={`dialog-content${wide ? ' dialog-wide' : ''}`} aria-describedby={undefined}>
          <Dialog.Title className="dialog-title">{title}</Dialog.Title>
          {subtitle && <div className="dialog-subtitle">{subtitle}</div>}
          {closable && (
            <Dialog.Close className="icon-button dialog-x" aria-label="×">
              <X size={16} aria-hidden="true" />
            </Dialog.Close>
          )}
          {children}
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}

function NameDialog({ pane }: { pane: FilePane }) {
  const t = useT();
  const state = useStore(pane.store, (s) => s.nameDialog);
  const busy = useStore(pane.store, (s) => s.transferring);
  const mode = state?.mode ?? 'directory';
  const title =
    mode === 'directory' ? t('sftp.actions.newDirectory') : mode === 'file' ? t('sftp.actions.newFile') : t('sftp.actions.rename');
  const prompt =
    mode === 'directory' ? t('sftp.prompts.newDirectory') : mode === 'file' ? t('sftp.prompts.newFile') : t('sftp.prompts.rename');
  return (
    <PaneDialog open={state !== null} onClose={() => pane.store.setState({ nameDialog: null })} title={title} subtitle={prompt}>
      <form
        onSubmit={(event) => {
          event.preventDefault();
          void confirmNameDialog(pane);
        }}
      >
        <input
          className="dialog-input"
          autoFocus
          aria-label={prompt}
          value={state?.value ?? ''}
          placeholder={mode === 'rename' ? state?.target?.name : undefined}
          onChange={(event) => state && pane.store.setState({ nameDialog: { ...state, value: event.target.value } })}
        />
        <div className="dialog-buttons">
          <button type="button" className="button" onClick={() => pane.store.setState({ nameDialog: null })}>
            {t('connections.actions.cancel')}
          </button>
          <button type="submit" className="button button-primary" disabled={!state || state.value.trim() === '' || busy}>
            {t('sftp.actions.save')}
          </button>
        </div>
      </form>
    </PaneDialog>
  );
}

function DeleteDialog({ pane }: { pane: FilePane }) {
  const t = useT();
  const targets = useStore(pane.store, (s) => s.deleteTargets);
  const busy = useStore(pane.store, (s) => s.transferring);
  return (
    <PaneDialog
      open={targets !== null}
      onClose={() => pane.store.setState({ deleteTargets: null })}
      title={t('sftp.actions.delete')}
      subtitle={t('sftp.prompts.deleteConfirm', { count: targets?.length ?? 0 })}
    >
      <div className="dialog-buttons">
        <button type="button" className="button" onClick={() => pane.store.setState({ deleteTargets: null })}>
          {t('connections.actions.cancel')}
        </button>
        <button
          type="button"
          className="button button-danger"
          disabled={!targets || targets.length === 0 || busy}
          onClick={() => void confirmDelete(pane)}
        >
          {t('sftp.actions.delete')}
        </button>
      </div>
    </PaneDialog>
  );
}

function DetailsDialog({ pane }: { pane: FilePane }) {
  const t = useT();
  const entry = useStore(pane.store, (s) => s.detailsEntry);
  const close = () => pane.store.setState({ detailsEntry: null });
  const rows: [string, string][] = entry
    ? [
        [t('sftp.details.name'), visibleText(entry.name)],
        [t('sftp.details.path'), visibleText(entry.path)],
        [t('sftp.details.type'), entry.isDirectory ? t('sftp.details.folder') : t('sftp.details.file')],
        [t('sftp.details.size'), entry.isDirectory ? '-' : sizeText(entry.size)],
        [t('sftp.details.modified'), modifiedText(entry.modified)],
        [t('sftp.details.permissions'), permissionsText(entry.permissions)],
      ]
    : [];
  return (
    <PaneDialog open={entry !== null} onClose={close} title={t('sftp.actions.details')} subtitle={entry?.path}>
      <dl className="details-rows">
        {rows.map(([label, value]) => (
          <div key={label} className="details-row">
            <dt>{label}</dt>
            <dd className="mono">{value}</dd>
          </div>
        ))}
      </dl>
      <div className="dialog-buttons">
        <button type="button" className="button" onClick={close}>
          {t('connections.actions.cancel')}
        </button>
      </div>
    </PaneDialog>
  );
}

function EditorDialog({ pane }: { pane: FilePane }) {
  const t = useT();
  const editor = useStore(pane.store, (s) => s.editor);
  const close = () => pane.store.setState({ editor: null });
  const info = editor ? fileInfo(editor.path, editor.content) : null;
  const saving = editor?.saving ?? false;
  const update = (content: string) => {
    const current = pane.store.getState().editor;
    if (current) pane.store.setState({ editor: { ...current, content } });
  };
  return (
    <PaneDialog open={editor !== null} onClose={close} title={t('sftp.editor.title')} subtitle={editor?.path} wide closable={!saving}>
      {editor && info && (
        <>
          <div className="editor-info">
            <span className="editor-kind">{info.kind}</span>
            <span>{t('sftp.editor.lines', { count: info.lines })}</span>
          </div>
          <div className="editor-frame">
            <CodeEditor
              key={editor.path}
              value={editor.content}
              path={editor.path}
              onChange={update}
              onSave={(content) => void saveEditor(pane, content)}
            />
          </div>
          <div className="dialog-buttons">
            <button type="button" className="button" disabled={saving} onClick={close}>
              {t('connections.actions.cancel')}
            </button>
            <button type="button" className="button button-primary" disabled={saving} onClick={() => void saveEditor(pane)}>
              {saving && <LoaderCircle className="spin" size={14} aria-hidden="true" />}
              {saving ? t('sftp.actions.saving') : t('sftp.actions.save')}
            </button>
          </div>
        </>
      )}
    </PaneDialog>
  );
}

function MediaDialog({ pane }: { pane: FilePane }) {
  const media = useStore(pane.store, (s) => s.media);
  return (
    <Dialog.Root open={media !== null} onOpenChange={(next) => !next && closeMedia(pane)}>
      <Dialog.Portal>
        <Dialog.Overlay className="dialog-overlay media-backdrop" />
        <Dialog.Content className="media-content" aria-describedby={undefined}>
          <Dialog.Title className="media-title">{visibleText(media?.fileName ?? '')}</Dialog.Title>
          <Dialog.Close className="icon-button dialog-x media-x" aria-label="×">
            <X size={18} aria-hidden="true" />
          </Dialog.Close>
          {/* Only <img> and <video>: the page never navigates to or embeds the object URL. */}
          {media?.type === 'image' && <img className="media-image" src={media.url} alt={media.fileName} />}
          {media?.type === 'video' && <video className="media-video" src={media.url} controls autoPlay />}
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}

export function PaneDialogs({ pane }: { pane: FilePane }) {
  return (
    <>
      <NameDialog pane={pane} />
      <DeleteDialog pane={pane} />
      <DetailsDialog pane={pane} />
      <EditorDialog pane={pane} />
      <MediaDialog pane={pane} />
    </>
  );
}
