import * as Dialog from '@radix-ui/react-dialog';
import { Loader2 } from 'lucide-react';
import { useT } from '../shell/i18n';
import { closeLoginDialog, openApprovalPage, startLogin, useDeviceLoginStore } from './deviceLogin';
import './account.css';

function localDateTime(text: string): string {
  const time = Date.parse(text);
  return Number.isNaN(time) ? text : new Date(time).toLocaleString();
}

export function DeviceLoginDialog() {
  const t = useT();
  const open = useDeviceLoginStore((s) => s.open);
  const phase = useDeviceLoginStore((s) => s.phase);
  const error = useDeviceLoginStore((s) => s.error);
  const session = useDeviceLoginStore((s) => s.session);
  const opened = useDeviceLoginStore((s) => s.browserOpened);
  const busy = phase === 'waiting' || phase === 'starting' || phase === 'success';

  return (
    <Dialog.Root open={open} onOpenChange={(next) => (next ? undefined : closeLoginDialog())}>
      <Dialog.Portal>
        <Dialog.Overlay className="account-overlay" />
        <Dialog.Content className="account-dialog">
          <Dialog.Title className="account-dialog-title">{t('auth.dialogTitle')}</Dialog.Title>
          <Dialog.Description className="account-muted">{t('auth.dialogDescription')}</Dialog.Description>
          <div className="account-dialog-body">
            {phase === 'idle' && <p>{t('auth.idleHint')}</p>}
            {phase === 'starting' && (
              <p className="account-row">
                <Loader2 size={16} className="account-spin" aria-hidden="true" />
                {t('auth.starting')}
              </p>
            )}
            {phase === 'waiting' && (
              <>
                <p className="account-row">
                  <Loader2 size={16} className="account-spin" aria-hidden="true" />
                  {t('auth.waitingForApproval')}
                </p>
                {session && <p className="account-muted">{t('auth.expiresAt', { time: localDateTime(session.expires_at) })}</p>}
                <div className="account-row">
                  <button type="button" onClick={() => void openApprovalPage()}>
                    {opened ? t('auth.reopenBrowser') : t('auth.openBrowser')}
                  </button>
                  <button type="button" onClick={() => void startLogin()}>
                    {t('auth.restart')}
                  </button>
                </div>
              </>
            )}
            {phase === 'success' && <p>{t('auth.loginSuccess')}</p>}
            {phase === 'error' && (
              <div className="account-error" role="alert">
                <strong>{t('auth.loginFailed')}</strong>
                <div>{error}</div>
              </div>
            )}
          </div>
          <div className="account-dialog-footer">
            <button type="button" onClick={closeLoginDialog}>
              {t('auth.close')}
            </button>
            {!busy && (
              <button type="button" className="account-primary" onClick={() => void startLogin()}>
                {t('auth.startLogin')}
              </button>
            )}
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
