import { useT } from '../shell/i18n';
import { displayName, signOut, useAuthSessionStore } from './authSessionStore';
import { Avatar } from './Avatar';
import './account.css';

/** The settings' Account card; signing in happens only from the title bar. */
export function AccountSection() {
  const t = useT();
  const user = useAuthSessionStore((s) => s.user);
  const name = displayName(user) || t('auth.notLoggedIn');
  return (
    <div className="card">
      <div className="account-row">
        <Avatar picture={user?.picture} userId={user?.id ?? ''} name={displayName(user)} size={40} />
        <div className="account-name">{name}</div>
        {user && (
          <button type="button" className="account-push-end" onClick={() => void signOut()}>
            {t('auth.logout')}
          </button>
        )}
      </div>
    </div>
  );
}
