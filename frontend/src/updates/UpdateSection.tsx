import { Loader2, RefreshCw } from 'lucide-react';
import { isDesktop } from '../shell/bridge';
import { useT } from '../shell/i18n';
import { useSettingsStore } from '../shell/settingsStore';
import { checkForUpdates, downloadAndInstall } from './updateFlow';
import { downloadProgress, isUpdateBusy, useUpdateStatusStore } from './updateStatusStore';
import './updates.css';

/** The settings' App Updates section: the automatic-check switch and the update card. */
export function UpdateSection() {
  const t = useT();
  const enabled = useSettingsStore((s) => s.autoUpdateEnabled);
  const setEnabled = useSettingsStore((s) => s.setAutoUpdateEnabled);
  const state = useUpdateStatusStore();
  const desktop = isDesktop();
  const busy = isUpdateBusy(state.status);
  const notes = state.releaseNotes?.trim();
  const statusLine = (() => {
    switch (state.status) {
      case 'available':
        return <div className="update-available">{t('settings.updateAvailable')}</div>;
      case 'up-to-date':
        return <div className="update-muted">{t('settings.updateUpToDate')}</div>;
      case 'checking':
        return <div className="update-muted">{t('settings.updateChecking')}</div>;
      case 'downloading':
        return (
          <div className="update-muted">
            {t('settings.updateDownloading', { progress: downloadProgress(state.downloadedBytes, state.totalBytes) })}
          </div>
        );
      case 'installing':
        return <div className="update-muted">{t('settings.updateInstalling')}</div>;
      default:
        return null;
    }
  })();
  return (
    <>
      <button type="button" role="switch" aria-checked={enabled} className="card update-switch" onClick={() => setEnabled(!enabled)}>
        <span className="update-switch-text">
          <span className="update-title">{t('settings.autoUpdateEnabled')}</span>
          <span className="update-muted">
            {enabled ? t('settings.autoUpdateEnabledDescription') : t('settings.autoUpdateDisabledDescription')}
          </span>
        </span>
        <span className={`update-toggle${enabled ? ' update-toggle-on' : ''}`} aria-hidden="true" />
      </button>
      <div className="card">
        <div className="update-head">
          <div>
            <div className="update-title">{t('settings.updateTitle')}</div>
            <div className="update-muted">{t('settings.updateDescription')}</div>
          </div>
          <div className="update-actions">
            {state.status === 'available' && (
              <button type="button" disabled={!desktop} onClick={() => void downloadAndInstall()}>
                {t('settings.updateDownloadAndInstall')}
              </button>
            )}
            <button type="button" disabled={!desktop || busy} onClick={() => void checkForUpdates()}>
              {state.status === 'checking' ? (
                <Loader2 size={14} className="update-spin" aria-hidden="true" />
              ) : (
                <RefreshCw size={14} aria-hidden="true" />
              )}
              {t('settings.updateCheckNow')}
            </button>
          </div>
        </div>
        <div className="update-details">
          {state.currentVersion && (
            <div className="update-muted">{t('settings.updateCurrentVersion', { version: state.currentVersion })}</div>
          )}
          {state.availableVersion && (
            <div className="update-muted">{t('settings.updateAvailableVersion', { version: state.availableVersion })}</div>
          )}
          <div className="update-muted">
            {state.lastCheckedAt !== null
              ? t('settings.updateLastCheckedAt', { time: new Date(state.lastCheckedAt).toLocaleString() })
              : t('settings.updateNeverChecked')}
          </div>
          {statusLine}
          {state.lastError && (
            <div className="update-error" role="alert">
              {state.lastError}
            </div>
          )}
          {!desktop && <div className="update-muted">{t('settings.updateRuntimeRequired')}</div>}
          {notes && (
            <>
              <div className="update-title">{t('settings.updateReleaseNotes')}</div>
              <div className="update-notes">{notes}</div>
            </>
          )}
        </div>
      </div>
    </>
  );
}
