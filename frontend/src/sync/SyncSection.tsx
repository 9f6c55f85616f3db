import { Loader2 } from 'lucide-react';
import { useAuthSessionStore } from '../account/authSessionStore';
import { useT } from '../shell/i18n';
import { useSettingsStore } from '../shell/settingsStore';
import { syncNow } from './syncScheduler';
import { useSyncStatusStore } from './syncStatusStore';
import './sync.css';

/** The settings' Multi-device Sync section: the switch and "Sync Now". */
export function SyncSection() {
  const t = useT();
  const enabled = useSettingsStore((s) => s.syncEnabled);
  const setEnabled = useSettingsStore((s) => s.setSyncEnabled);
  const user = useAuthSessionStore((s) => s.user);
  const token = useAuthSessionStore((s) => s.accessToken);
  const { isSyncing, lastSyncAt, lastSyncError } = useSyncStatusStore();
  const disabled = !enabled || !user || !token || isSyncing;
  return (
    <>
      <button type="button" role="switch" aria-checked={enabled} className="card sync-switch" onClick={() => setEnabled(!enabled)}>
        <span className="sync-switch-text">
          <span className="sync-title">{t('settings.syncEnabled')}</span>
          <span className="sync-muted">{enabled ? t('settings.syncEnabledDescription') : t('settings.syncDisabledDescription')}</span>
        </span>
        <span className={`sync-toggle${enabled ? ' sync-toggle-on' : ''}`} aria-hidden="true" />
      </button>
      <div className="card">
        <div className="sync-title">{t('settings.syncTitle')}</div>
        <div className="sync-muted">{t('settings.syncDescription')}</div>
        <div className="sync-row">
          <button type="button" disabled={disabled} onClick={() => void syncNow()}>
            {isSyncing && <Loader2 size={14} className="sync-spin" aria-hidden="true" />}
            {t('settings.syncNow')}
          </button>
          <span className="sync-muted">
            {lastSyncAt !== null ? t('settings.syncLastAt', { time: new Date(lastSyncAt).toLocaleString() }) : t('settings.syncNever')}
          </span>
        </div>
        {lastSyncError && (
          <div className="sync-error" role="alert">
            {lastSyncError}
          </div>
        )}
        {!enabled && <div className="sync-muted">{t('settings.syncDisabledHint')}</div>}
      </div>
    </>
  );
}
