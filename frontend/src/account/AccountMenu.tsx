import * as Menu from '@radix-ui/react-dropdown-menu';
import type { ReactNode } from 'react';
import { signOut } from './authSessionStore';

/** The signed-in account's menu on `button`: its name, its second line and Sign out. */
export function AccountMenu({ button, name, secondary }: { button: ReactNode; name: string; secondary: string }) {
  return (
    <Menu.Root>
      <Menu.Trigger asChild>{button}</Menu.Trigger>
      <Menu.Portal>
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
      </Menu.Portal>
    </Menu.Root>
  );
}
