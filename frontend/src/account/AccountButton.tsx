import { lazy, Suspense, useRef } from 'react';
import { useT } from '../shell/i18n';
import { displayName, secondaryLine, signOut, useAuthSessionStore } from './authSessionStore';
import { Avatar } from './Avatar';
import { openLoginDialog, useDeviceLoginStore } from './deviceLogin';
import './account.css';
import { OnDemandDropdownMenu } from '../shell/menus/OnDemandMenu';

// The sign-in dialog and its dialog stack load when it is first opened, then stay mounted.
const DeviceLoginDialog = lazy(() => import('./DeviceLoginDialog').then((m) => ({ default: m.DeviceLoginDialog })));

function LoginDialog() {
  const open = useDeviceLoginStore((s) => s.open);
  const used = useRef(false);
  if (open) used.current = true;
  if (!used.current) return null;
  return (
    <Suspense fallback={null}>
      <DeviceLoginDialog />
    </Suspense>
  );
}

/** The title bar's account button: the avatar's menu when signed in, the sign-in dialog otherwise. */
export function AccountButton() {
  const t = useT();
  const user = useAuthSessionStore((s) => s.user);
  const restoring = useAuthSessionStore((s) => s.isRestoring);
  const name = displayName(user) || t('auth.notLoggedIn');
  const secondary = secondaryLine(user) || t('auth.notLoggedInDescription');

  if (!user) {
    return (
      <>
        <button
          type="button"
          className="icon-button account-button"
          aria-label={t('auth.notLoggedIn')}
          title={t('auth.notLoggedIn')}
          onClick={openLoginDialog}
        >
          <Avatar userId="" name={displayName(user)} size={22} />
          {restoring && <span className="account-badge-spinner" aria-label={t('auth.restoring')} />}
        </button>
        <LoginDialog />
      </>
    );
  }

  return (
    <>
      <OnDemandDropdownMenu
        trigger={
          <button type="button" className="icon-button account-button" aria-label={name} title={name}>
            <Avatar picture={user.picture} userId={user.id} name={name} size={22} />
            {restoring && <span className="account-badge-spinner" aria-label={t('auth.restoring')} />}
          </button>
        }
      >
        {(Menu) => (
          <Menu.Content className="account-menu" align="end" sideOffset={6}>
            <div className="account-menu-head">
              <div className="account-name">{name}</div>
              <div className="account-muted">{secondary}</div>
            </div>
            <Menu.Separator className="account-separator" />
            <Menu.Item className="account-menu-item" onSelect={() => void signOut()}>
              退出登录
            </Menu.Item>
          </Menu.Content>
        )}
      </OnDemandDropdownMenu>
      <LoginDialog />
    </>
  );
}
