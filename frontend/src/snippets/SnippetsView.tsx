import * as Dialog from '@radix-ui/react-dialog';
import { Copy, History, Loader2, Pencil, Plus, Send, SquareCode, Trash2, Upload, Download, X } from 'lucide-react';
import { useEffect, useMemo, useState } from 'react';
import { isDesktop } from '../shell/bridge';
import { useT } from '../shell/i18n';
import { copyText } from './clipboard';
import { filterHistory, filterSnippets, sourceLabel } from './snippetRules';
import { exportSnippets, type ImportMode, type Snippet, type SnippetHistoryEntry } from './snippetsApi';
import { useSnippetStore } from './snippetStore';
import { useSendTarget } from './sendTarget';
import './snippets.css';
import { onPrimaryDoubleClick } from '../shell/pointer';
import { DialogActions } from '../shell/DialogActions';
import { SearchField } from '../shell/SearchField';

const store = () => useSnippetStore.getState();

export function SnippetsView() {
  const t = useT();
  const desktop = isDesktop();
  const target = useSendTarget();
  const session = target?.sessionId;
  const targetLine = target
    ? t('snippets.sendTarget', { target: target.address ? `${target.tab.title} (${target.address})` : target.tab.title })
    : t('snippets.noActiveTerminal');

  const snippets = useSnippetStore((s) => s.snippets);
  const selectedId = useSnippetStore((s) => s.selectedId);
  const fields = useSnippetStore((s) => s.fields);
  const error = useSnippetStore((s) => s.error);
  const busy = useSnippetStore((s) => s.busy);
  const history = useSnippetStore((s) => s.history);
  const setFields = (next: typeof fields) => store().setFields(next);

  const [search, setSearch] = useState('');
  const [editorOpen, setEditorOpen] = useState(false);
  const [importOpen, setImportOpen] = useState(false);
  const [historyOpen, setHistoryOpen] = useState(false);
  const [clearOpen, setClearOpen] = useState(false);
  const [importMode, setImportMode] = useState<ImportMode>('merge');
  const [importText, setImportText] = useState('');
  const [historySearch, setHistorySearch] = useState('');

  // Once per visit; later changes come from the commands' answers.
  useEffect(() => {
    store().open();
    return () => store().leave();
  }, [desktop]);

  const shown = useMemo(() => filterSnippets(snippets, search), [snippets, search]);
  const shownHistory = useMemo(() => filterHistory(history, historySearch), [history, historySearch]);

  const openEditor = (snippet: Snippet) => {
    store().select(snippet.id);
    setEditorOpen(true);
  };

  const startNew = () => {
    store().startNew(t('snippets.newTitle'));
    setEditorOpen(true);
  };

  const save = async () => {
    if (await store().save()) setEditorOpen(false);
  };

  const remove = (snippet: Snippet) => store().remove(snippet);

  const send = async () => {
    if (!session || !desktop) return;
    await store().send(session);
  };

  const sendAgain = async (entry: SnippetHistoryEntry) => {
    if (!session || !desktop) return;
    await store().sendAgain(session, entry);
  };

  const runImport = async () => {
    if (!(await store().importText(importText, importMode))) return;
    setImportOpen(false);
    setImportText('');
    setImportMode('merge');
  };

  const runClear = async () => {
    if (await store().clearHistory()) setClearOpen(false);
  };

  return (
    <div className="vpage snippets-view">
      <header className="vpage-header">
        <SquareCode size={20} aria-hidden="true" />
        <div className="vpage-heading">
          <h1>{t('snippets.title')}</h1>
          <p>{t('snippets.description')}</p>
        </div>
        <div className="vpage-actions">
          <button type="button" className="btn" onClick={() => setHistoryOpen(true)}>
            <History size={14} aria-hidden="true" />
            {t('snippets.panel.history')}
            <span className="badge">{history.length}</span>
          </button>
          <button type="button" className="btn" onClick={startNew}>
            <Plus size={14} aria-hidden="true" />
            {t('snippets.new')}
          </button>
          <button type="button" className="btn" disabled={!desktop} onClick={() => setImportOpen(true)}>
            <Upload size={14} aria-hidden="true" />
            {t('snippets.import')}
          </button>
          <button type="button" className="btn" disabled={!desktop} onClick={() => void copyText(exportSnippets())}>
            <Download size={14} aria-hidden="true" />
            {t('snippets.export')}
          </button>
        </div>
      </header>
      <div className="vpage-bar">
        <SearchField className="vpage-search" label={t('snippets.searchPlaceholder')} value={search} onChange={setSearch} />
        {/* An open editor or import dialog shows the error itself. */}
        {error && !editorOpen && !importOpen && (
          <span className="vpage-error" role="alert">
            {error}
          </span>
        )}
        {!desktop && <span className="vpage-notice">{t('snippets.runtimeRequired')}</span>}
      </div>
      <div className="vpage-body">
        {shown.length === 0 ? (
          <p className="vpage-empty">{search.trim() === '' ? t('snippets.empty') : t('snippets.noMatch')}</p>
        ) : (
          <ul className="card-grid snippet-grid" aria-label={t('snippets.title')}>
            {shown.map((snippet) => (
              <li
                key={snippet.id}
                className={`entry-card${snippet.id === selectedId ? ' entry-card-selected' : ''}`}
                onDoubleClick={onPrimaryDoubleClick(() => openEditor(snippet))}
              >
                <div className="entry-card-title" title={snippet.title}>
                  {snippet.title}
                </div>
                {snippet.tags.length > 0 && <div className="entry-card-note">{snippet.tags.slice(0, 4).join(' · ')}</div>}
                <pre className="snippet-body-preview">{snippet.body}</pre>
                <div className="entry-card-corner">
                  <button
                    type="button"
                    className="icon-button"
                    aria-label={`${t('hosts.edit')} ${snippet.title}`}
                    title={t('hosts.edit')}
                    onClick={() => openEditor(snippet)}
                  >
                    <Pencil size={14} aria-hidden="true" />
                  </button>
                  <button
                    type="button"
                    className="icon-button"
                    aria-label={`${t('hosts.delete')} ${snippet.title}`}
                    title={t('hosts.delete')}
                    disabled={!desktop}
                    onClick={() => void remove(snippet)}
                  >
                    <Trash2 size={14} aria-hidden="true" />
                  </button>
                </div>
              </li>
            ))}
          </ul>
        )}
      </div>

      <Dialog.Root open={editorOpen} onOpenChange={setEditorOpen}>
        <Dialog.Portal>
          <Dialog.Overlay className="dialog-overlay" />
          <Dialog.Content className="dialog snippet-editor" aria-describedby={undefined}>
            <Dialog.Title className="dialog-title">{fields.title || t('snippets.untitled')}</Dialog.Title>
            <label className="field">
              <span className="field-label">{t('snippets.fields.title')}</span>
              <input value={fields.title} onChange={(event) => setFields({ ...fields, title: event.target.value })} />
            </label>
            <label className="field">
              <span className="field-label">{t('snippets.fields.tags')}</span>
              <input
                placeholder="deploy, docker, sql"
                value={fields.tags}
                onChange={(event) => setFields({ ...fields, tags: event.target.value })}
              />
            </label>
            <label className="field">
              <span className="field-label">{t('snippets.fields.description')}</span>
              <input value={fields.description} onChange={(event) => setFields({ ...fields, description: event.target.value })} />
            </label>
            <label className="field">
              <span className="field-label">{t('snippets.fields.body')}</span>
              <textarea
                className="mono snippet-body-field"
                rows={12}
                placeholder={t('snippets.bodyPlaceholder')}
                value={fields.body}
                onChange={(event) => setFields({ ...fields, body: event.target.value })}
              />
            </label>
            <div className="dialog-hints">
              <span>
                {target && <span>{t('snippets.activeTerminalReady')} </span>}
                <span className="send-target">{targetLine}</span>
              </span>
              <span>{t('snippets.historyHint')}</span>
            </div>
            {error && (
              <p className="vpage-error" role="alert">
                {error}
              </p>
            )}
            <DialogActions
              cancelLabel={t('connections.actions.cancel')}
              lead={
                <button
                  type="button"
                  className="icon-button"
                  aria-label={t('snippets.copy')}
                  title={t('snippets.copy')}
                  disabled={fields.body === ''}
                  onClick={() => void copyText(fields.body)}
                >
                  <Copy size={14} aria-hidden="true" />
                </button>
              }
            >
              <button type="button" className="btn" disabled={!session || fields.body === '' || !desktop} onClick={() => void send()}>
                <Send size={14} aria-hidden="true" />
                {t('snippets.send')}
              </button>
              <button type="button" className="btn btn-primary" disabled={!desktop} onClick={() => void save()}>
                {busy && <Loader2 size={14} className="spin" aria-hidden="true" />}
                {t('snippets.save')}
              </button>
            </DialogActions>
          </Dialog.Content>
        </Dialog.Portal>
      </Dialog.Root>

      <Dialog.Root open={importOpen} onOpenChange={setImportOpen}>
        <Dialog.Portal>
          <Dialog.Overlay className="dialog-overlay" />
          <Dialog.Content className="dialog" aria-describedby={undefined}>
            <Dialog.Title className="dialog-title">{t('snippets.importTitle')}</Dialog.Title>
            <div className="choice-row">
              {(['merge', 'replace'] as const).map((mode) => (
                <button
                  key={mode}
                  type="button"
                  className={`choice${importMode === mode ? ' choice-selected' : ''}`}
                  aria-pressed={importMode === mode}
                  onClick={() => setImportMode(mode)}
                >
                  {t(mode === 'merge' ? 'snippets.importMode.merge' : 'snippets.importMode.replace')}
                </button>
              ))}
            </div>
            <textarea
              className="mono import-text"
              rows={12}
              aria-label={t('snippets.importPlaceholder')}
              placeholder={t('snippets.importPlaceholder')}
              value={importText}
              onChange={(event) => setImportText(event.target.value)}
            />
            {error && (
              <p className="vpage-error" role="alert">
                {error}
              </p>
            )}
            <DialogActions cancelLabel={t('snippets.cancel')}>
              <button
                type="button"
                className="btn btn-primary"
                disabled={importText.trim() === '' || !desktop}
                onClick={() => void runImport()}
              >
                {t('snippets.importConfirm')}
              </button>
            </DialogActions>
          </Dialog.Content>
        </Dialog.Portal>
      </Dialog.Root>

      <Dialog.Root open={historyOpen} onOpenChange={setHistoryOpen}>
        <Dialog.Portal>
          <Dialog.Overlay className="dialog-overlay" />
          <Dialog.Content className="history-drawer" aria-describedby={undefined}>
            <div className="drawer-head">
              <div>
                <Dialog.Title className="drawer-title">{t('snippets.history.title')}</Dialog.Title>
                <div className="drawer-description">{t('snippets.history.limit', { count: history.length })}</div>
                <div className="drawer-description send-target">{targetLine}</div>
              </div>
              <div className="vpage-actions">
                <button type="button" className="btn" disabled={!desktop || history.length === 0} onClick={() => setClearOpen(true)}>
                  {t('snippets.history.clear')}
                </button>
                <Dialog.Close asChild>
                  <button type="button" className="icon-button" aria-label={t('auth.close')}>
                    <X size={16} aria-hidden="true" />
                  </button>
                </Dialog.Close>
              </div>
            </div>
            <SearchField
              className="vpage-search history-search"
              label={t('snippets.history.searchPlaceholder')}
              value={historySearch}
              onChange={setHistorySearch}
            />
            <div className="history-list">
              {shownHistory.length === 0 ? (
                <p className="vpage-empty">{historySearch.trim() === '' ? t('snippets.history.empty') : t('snippets.history.noMatch')}</p>
              ) : (
                <ul aria-label={t('snippets.history.title')}>
                  {shownHistory.map((entry) => {
                    const label = sourceLabel(entry.source);
                    return (
                      <li key={entry.id} className="history-row">
                        <div className="history-command-row">
                          <pre className="history-command">{entry.command}</pre>
                          <button
                            type="button"
                            className="icon-button"
                            title={t('snippets.copy')}
                            aria-label={t('snippets.copy')}
                            onClick={() => void copyText(entry.command)}
                          >
                            <Copy size={14} aria-hidden="true" />
                          </button>
                          <button
                            type="button"
                            className="icon-button"
                            title={t('snippets.history.sendAgain')}
                            aria-label={t('snippets.history.sendAgain')}
                            disabled={!session || !desktop}
                            onClick={() => void sendAgain(entry)}
                          >
                            <Send size={14} aria-hidden="true" />
                          </button>
                        </div>
                        <div className="history-meta">
                          {new Date(entry.createdAt).toLocaleString()} · {t(label.key, label.params)}
                        </div>
                      </li>
                    );
                  })}
                </ul>
              )}
            </div>
            <Dialog.Root open={clearOpen} onOpenChange={setClearOpen}>
              <Dialog.Portal>
                <Dialog.Overlay className="dialog-overlay" />
                <Dialog.Content className="dialog dialog-small">
                  <Dialog.Title className="dialog-title">{t('snippets.history.clearTitle')}</Dialog.Title>
                  <Dialog.Description>{t('snippets.history.clearDescription')}</Dialog.Description>
                  <DialogActions cancelLabel={t('snippets.cancel')}>
                    <button type="button" className="btn btn-danger" disabled={!desktop} onClick={() => void runClear()}>
                      {t('snippets.history.clear')}
                    </button>
                  </DialogActions>
                </Dialog.Content>
              </Dialog.Portal>
            </Dialog.Root>
          </Dialog.Content>
        </Dialog.Portal>
      </Dialog.Root>
    </div>
  );
}
