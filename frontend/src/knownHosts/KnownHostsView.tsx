import { RefreshCw, ShieldCheck, Trash2 } from 'lucide-react';
import { useCallback, useEffect, useEffectEvent, useMemo, useState } from 'react';
import { isDesktop } from '../shell/bridge';
import { useT } from '../shell/i18n';
import { useShellStore } from '../shell/shellStore';
import {
  composeKnownHostsError,
  EMPTY_LISTING,
  filterKnownHosts,
  listKnownHosts,
  removeKnownHostEntry,
  type KnownHostsListing,
} from './knownHosts';
import { SearchField } from '../shell/SearchField';

export function KnownHostsView() {
  const t = useT();
  const mobile = useShellStore((s) => s.isMobileLayout);
  const [listing, setListing] = useState<KnownHostsListing>(EMPTY_LISTING);
  const [search, setSearch] = useState('');
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const load = useCallback(async () => {
    if (!isDesktop()) {
      setListing(EMPTY_LISTING);
      return;
    }
    setLoading(true);
    setError(null);
    try {
      setListing(await listKnownHosts());
    } catch (failure) {
      setError(composeKnownHostsError(t('knownHosts.loadError'), failure));
    } finally {
      setLoading(false);
    }
  }, [t]);

  // Once per visit; Refresh loads again.
  const loadOnVisit = useEffectEvent(() => void load());
  useEffect(() => {
    loadOnVisit();
  }, []);

  const remove = async (lineNumber: number) => {
    if (!isDesktop()) return;
    try {
      await removeKnownHostEntry(lineNumber);
    } catch (failure) {
      setError(composeKnownHostsError(t('knownHosts.removeError'), failure));
      return;
    }
    await load();
  };

  const shown = useMemo(() => filterKnownHosts(listing.entries, search), [listing, search]);

  return (
    <div className="vpage">
      <header className="vpage-header">
        <ShieldCheck size={20} aria-hidden="true" />
        <div className="vpage-heading">
          <h1>{t('knownHosts.title')}</h1>
          <p>{t('knownHosts.description')}</p>
        </div>
        <div className="vpage-actions">
          <button type="button" className="btn" onClick={() => void load()} disabled={loading}>
            <RefreshCw size={14} aria-hidden="true" className={loading ? 'spin' : undefined} />
            {t('knownHosts.refresh')}
          </button>
        </div>
      </header>
      <div className="vpage-bar">
        <SearchField className="vpage-search" label={t('knownHosts.searchPlaceholder')} value={search} onChange={setSearch} />
        <span className="badge">
          {t(listing.entries.length === 1 ? 'knownHosts.entriesCountOne' : 'knownHosts.entriesCount', { count: listing.entries.length })}
        </span>
        {error && (
          <span className="vpage-error" role="alert">
            {error}
          </span>
        )}
      </div>
      <div className="vpage-body">
        {listing.entries.length === 0 ? (
          <p className="vpage-empty">{t('knownHosts.empty')}</p>
        ) : shown.length === 0 ? (
          <p className="vpage-empty">{t('knownHosts.noMatch')}</p>
        ) : (
          <ul className="card-grid" aria-label={t('knownHosts.title')}>
            {shown.map((entry) => (
              <li key={entry.lineNumber} className={`entry-card${mobile ? ' entry-card-touch' : ''}`}>
                <div className="entry-card-title" title={entry.hostPattern}>
                  {entry.hostPattern}
                </div>
                <div className="badge-row">
                  <span className="badge">#{entry.lineNumber}</span>
                  <span className="badge">{entry.keyType}</span>
                  {entry.hashed && <span className="badge">{t('knownHosts.hashed')}</span>}
                </div>
                {entry.comment && <div className="entry-card-note">{entry.comment}</div>}
                <button
                  type="button"
                  className="icon-button entry-card-corner"
                  title={t('knownHosts.remove')}
                  aria-label={`${t('knownHosts.remove')} #${entry.lineNumber}`}
                  onClick={() => void remove(entry.lineNumber)}
                >
                  <Trash2 size={14} aria-hidden="true" />
                </button>
              </li>
            ))}
          </ul>
        )}
      </div>
    </div>
  );
}
