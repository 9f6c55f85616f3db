import * as Dialog from '@radix-ui/react-dialog';
import { Copy, Eye, EyeOff, KeyRound, Plus, RefreshCw, Trash2 } from 'lucide-react';
import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { useConnectionStore } from '../hosts/connectionStore';
import { isDesktop } from '../shell/bridge';
import { useT, type MessageKey } from '../shell/i18n';
import { deleteKeychainEntry, listKeychainEntries, upsertKeychainSecret, type KeychainEntryMeta } from '../keychain/keychainCommands';
import {
  buildCreatePayload,
  entryKindLine,
  filterKeychainEntries,
  listKeychainView,
  type CreateForm,
  type ListedKeychainEntry,
} from './keychainListing';
import { forgetKeychainSecret, mirrorKeychainSecret, readMirroredSecret, useKeychainMirrorStore } from '../keychain/keychainMirror';
import './keychain.css';
import { onPrimaryDoubleClick } from '../shell/pointer';
import { SearchField } from '../shell/SearchField';
import { errorText } from '../shell/errorText';

const KINDS: { value: CreateForm['kind']; key: MessageKey }[] = [
  { value: 'KEY', key: 'keychain.kind.key' },
  { value: 'CERTIFICATE', key: 'keychain.kind.certificate' },
  { value: 'FIDO2', key: 'keychain.kind.fido2' },
];

const EMPTY_FORM: CreateForm = { kind: 'KEY', label: '', value: '', publicKey: '' };

function formatTime(ms: number | null | undefined): string {
  return typeof ms === 'number' && ms > 0 ? new Date(ms).toLocaleString() : '';
}

interface Reveal {
  entry: ListedKeychainEntry;
  value: string;
  show: boolean;
  error: string;
}

function Modal({ open, onClose, title, children }: { open: boolean; onClose: () => void; title: string; children: ReactNode }) {
  return (
    <Dialog.Root open={open} onOpenChange={(next) => !next && onClose()}>
      <Dialog.Portal>
        <Dialog.Overlay className="modal-overlay" />
        <Dialog.Content className="modal-content keychain-modal" aria-describedby={undefined}>
          <Dialog.Title className="modal-title">{title}</Dialog.Title>
          {children}
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}

function SecretDetails({ reveal, onClose, onToggle }: { reveal: Reveal | null; onClose: () => void; onToggle: () => void }) {
  const t = useT();
  return (
    <Modal open={reveal !== null} onClose={onClose} title={t('keychain.secretDetails')}>
      {reveal && (
        <div className="modal-body">
          <div className="keychain-secret-row">
            <input
              className="text-input mono"
              readOnly
              aria-label={t('keychain.value')}
              type={reveal.show ? 'text' : 'password'}
              value={reveal.value}
            />
            <button
              type="button"
              className="icon-button"
              aria-label={t(reveal.show ? 'keychain.hideValue' : 'keychain.showValue')}
              onClick={onToggle}
            >
              {reveal.show ? <EyeOff size={16} /> : <Eye size={16} />}
            </button>
            <button
              type="button"
              className="icon-button"
              aria-label={t('snippets.copy')}
              disabled={reveal.value === ''}
              onClick={() => void navigator.clipboard?.writeText(reveal.value).catch(() => {})}
            >
              <Copy size={16} />
            </button>
          </div>
          {reveal.error && (
            <div className="form-error" role="alert">
              {reveal.error}
            </div>
          )}
          <div className="keychain-id mono">{reveal.entry.id}</div>
        </div>
      )}
    </Modal>
  );
}

function CreateDialog({ open, onClose, onCreated }: { open: boolean; onClose: () => void; onCreated: () => void }) {
  const t = useT();
  const desktop = isDesktop();
  const [form, setForm] = useState<CreateForm>(EMPTY_FORM);
  const [error, setError] = useState('');
  const [saving, setSaving] = useState(false);
  const close = () => {
    setForm(EMPTY_FORM);
    setError('');
    onClose();
  };
  const save = async () => {
    if (!isDesktop() || saving) return;
    const payload = buildCreatePayload(form);
    if ('error' in payload) {
      setError(t(payload.error));
      return;
    }
    setSaving(true);
    try {
      await upsertKeychainSecret(payload);
    } catch (reason) {
      setError(errorText(reason));
      setSaving(false);
      return;
    }
    try {
      await mirrorKeychainSecret(payload);
    } catch (reason) {
      console.error('[Vorla keychain] could not mirror the new entry:', reason);
    }
    setSaving(false);
    close();
    onCreated();
  };
  const update = (patch: Partial<CreateForm>) => setForm((current) => ({ ...current, ...patch }));
  return (
    <Modal open={open} onClose={close} title={t('keychain.createTitle')}>
      <form
        className="modal-body"
        onSubmit={(event) => {
          event.preventDefault();
          void save();
        }}
      >
        <label className="field">
          <span className="field-label">{t('keychain.kind')}</span>
          <select className="text-input" value={form.kind} onChange={(e) => update({ kind: e.target.value as CreateForm['kind'] })}>
            {KINDS.map((kind) => (
              <option key={kind.value} value={kind.value}>
                {t(kind.key)}
              </option>
            ))}
          </select>
        </label>
        <label className="field">
          <span className="field-label">{t('keychain.label')}</span>
          <input className="text-input" value={form.label} onChange={(e) => update({ label: e.target.value })} />
        </label>
        {form.kind === 'KEY' && (
          <label className="field">
            <span className="field-label">
              {t('keychain.publicKey')} <span className="field-hint">{t('keychain.optional')}</span>
            </span>
            <textarea
              className="text-input mono"
              rows={3}
              placeholder="ssh-ed25519 AAAA..."
              value={form.publicKey}
              onChange={(e) => update({ publicKey: e.target.value })}
            />
          </label>
        )}
        <label className="field">
          <span className="field-label">
            {t('keychain.value')} <span className="field-hint">{t('keychain.required')}</span>
          </span>
          <textarea className="text-input mono" rows={6} value={form.value} onChange={(e) => update({ value: e.target.value })} />
        </label>
        {error && (
          <div className="form-error" role="alert">
            {error}
          </div>
        )}
        <div className="modal-actions">
          <button type="button" className="button" onClick={close}>
            {t('keychain.cancel')}
          </button>
          <button type="submit" className="button button-primary" disabled={!desktop || saving}>
            {t('keychain.save')}
          </button>
        </div>
      </form>
    </Modal>
  );
}

export function KeychainView() {
  const t = useT();
  const desktop = isDesktop();
  const hosts = useConnectionStore((s) => s.connections);
  const mirror = useKeychainMirrorStore((s) => s.entries);
  const [index, setIndex] = useState<KeychainEntryMeta[]>([]);
  const [loading, setLoading] = useState(false);
  const [search, setSearch] = useState('');
  const [reveal, setReveal] = useState<Reveal | null>(null);
  const [creating, setCreating] = useState(false);
  const revealed = useRef<string | null>(null);

  const refresh = useCallback(async () => {
    if (!isDesktop()) return;
    setLoading(true);
    try {
      setIndex(await listKeychainEntries());
    } catch (reason) {
      console.error('[Vorla keychain] could not list the keychain:', reason);
    } finally {
      setLoading(false);
    }
  }, []);

  useEffect(() => {
    void refresh();
  }, [refresh]);

  const listed = useMemo(() => listKeychainView(index, mirror), [index, mirror]);
  const shown = useMemo(() => filterKeychainEntries(listed, search, hosts), [listed, search, hosts]);

  const closeReveal = () => {
    revealed.current = null;
    setReveal(null);
  };

  const open = async (entry: ListedKeychainEntry) => {
    if (!isDesktop()) return;
    revealed.current = entry.id;
    setReveal({ entry, value: '', show: false, error: '' });
    const stillOpen = () => revealed.current === entry.id;
    let value: string | null;
    try {
      value = await readMirroredSecret(entry.id);
    } catch (reason) {
      if (stillOpen()) setReveal((r) => r && { ...r, error: errorText(reason) });
      return;
    }
    if (!stillOpen()) return;
    if (value === null) {
      setReveal((r) => r && { ...r, error: t('keychain.revealUnavailable') });
      return;
    }
    setReveal((r) => r && { ...r, value });
    try {
      await mirrorKeychainSecret({ ...entry, value });
    } catch (reason) {
      console.error('[Vorla keychain] could not refresh the mirror copy:', reason);
      if (stillOpen()) closeReveal();
    }
  };

  const remove = async (entry: ListedKeychainEntry) => {
    if (!isDesktop()) return;
    try {
      await deleteKeychainEntry(entry.id);
    } catch (reason) {
      console.error('[Vorla keychain] could not delete the entry:', reason);
    }
    forgetKeychainSecret(entry.id);
    if (revealed.current === entry.id) closeReveal();
    await refresh();
  };

  return (
    <div className="keychain-view">
      <header className="view-header keychain-header">
        <div>
          <h1>{t('keychain.title')}</h1>
          <div className="view-description">{t('keychain.description')}</div>
        </div>
        <div className="view-actions">
          <button type="button" className="button button-primary" disabled={!desktop} onClick={() => setCreating(true)}>
            <Plus size={14} aria-hidden="true" /> {t('keychain.create')}
          </button>
          <button type="button" className="button" disabled={!desktop || loading} onClick={() => void refresh()}>
            <RefreshCw size={14} aria-hidden="true" /> {t('keychain.refresh')}
          </button>
        </div>
      </header>
      <div className="keychain-body">
        <SearchField className="text-input keychain-search" label={t('keychain.searchPlaceholder')} value={search} onChange={setSearch} />
        {!desktop && <div className="runtime-note">{t('keychain.runtimeRequired')}</div>}
        {shown.length === 0 ? (
          <div className="empty-state">{t(search.trim() === '' ? 'keychain.empty' : 'keychain.noMatch')}</div>
        ) : (
          <ul className="keychain-list" aria-label={t('keychain.title')}>
            {shown.map((entry) => {
              const time = entry.lastUsedAt
                ? t('keychain.lastUsed', { time: formatTime(entry.lastUsedAt) })
                : t('keychain.updatedAt', { time: formatTime(entry.updatedAt) });
              return (
                <li key={entry.id} className="keychain-row" onDoubleClick={onPrimaryDoubleClick(() => void open(entry))}>
                  <KeyRound size={18} aria-hidden="true" className="keychain-row-icon" />
                  <div className="keychain-row-text">
                    <div className="keychain-row-label">{entry.label || entry.id}</div>
                    <div className="keychain-row-meta">{entryKindLine(entry, hosts)}</div>
                    <div className="keychain-row-meta">{time}</div>
                  </div>
                  <button
                    type="button"
                    className="icon-button"
                    aria-label={t('keychain.reveal')}
                    disabled={!desktop}
                    onClick={() => void open(entry)}
                  >
                    <Eye size={16} />
                  </button>
                  <button
                    type="button"
                    className="icon-button"
                    aria-label={t('hosts.delete')}
                    disabled={!desktop}
                    onClick={() => void remove(entry)}
                  >
                    <Trash2 size={16} />
                  </button>
                </li>
              );
            })}
          </ul>
        )}
      </div>
      <SecretDetails reveal={reveal} onClose={closeReveal} onToggle={() => setReveal((r) => r && { ...r, show: !r.show })} />
      <CreateDialog open={creating} onClose={() => setCreating(false)} onCreated={() => void refresh()} />
    </div>
  );
}
