import { useT, type MessageKey } from './i18n';
import { useStorageNoticeStore, type StorageNotice } from './storageNotices';
import './storageNotices.css';

/** What each store's key holds, in the words of the notices. */
const WHAT: Readonly<Record<string, MessageKey>> = {
  'vorla-connections': 'storage.what.connections',
  'vorla-settings': 'storage.what.settings',
  'vorla-auth': 'storage.what.auth',
  'vorla-keychain-sync-mirror': 'storage.what.keychainMirror',
  'vorla-team-sharing': 'storage.what.teamSharing',
  'vorla-local-connection-logs': 'storage.what.connectionLogs',
  'vorla-agent-history': 'storage.what.agentHistory',
  'vorla-port-forwarding': 'storage.what.portForwarding',
  'vorla-sync-account': 'storage.what.syncAccount',
};

function useNoticeText(): (notice: StorageNotice) => string {
  const t = useT();
  return (notice) => {
    const what = t(WHAT[notice.key] ?? 'storage.what.other');
    switch (notice.kind) {
      case 'unreadable':
        return t('storage.unreadable', { what, backup: notice.backup ?? notice.key });
      case 'loadedPartly':
        return t('storage.loadedPartly', { what, backup: notice.backup ?? notice.key });
      case 'saveFailed':
        return t('storage.saveFailed', { what });
      case 'trimmed':
        return t('storage.trimmed', { count: notice.count ?? 0 });
    }
  };
}

/** The storage adapter's notices, each until the user dismisses it. */
export function StorageNotices() {
  const t = useT();
  const notices = useStorageNoticeStore((s) => s.notices);
  const dismiss = useStorageNoticeStore((s) => s.dismiss);
  const text = useNoticeText();
  if (notices.length === 0) return null;
  return (
    <div className="storage-notices">
      {notices.map((notice) => (
        <div key={notice.id} className={`storage-notice storage-notice-${notice.kind}`} role="alert">
          <p>{text(notice)}</p>
          <button type="button" onClick={() => dismiss(notice.id)}>
            {t('storage.dismiss')}
          </button>
        </div>
      ))}
    </div>
  );
}
