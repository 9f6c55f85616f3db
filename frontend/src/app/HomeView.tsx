import { ArrowLeftRight, FileClock, KeyRound, type LucideIcon, Server, Settings, ShieldCheck, SquareCode, X } from 'lucide-react';
import type { ReactNode } from 'react';
import { HostsView } from '../hosts/HostsView';
import { useT, type MessageKey } from '../shell/i18n';
import { ConnectionLogsView, KeychainView, KnownHostsView, PortForwardingView, SettingsView, SnippetsView } from './lazyViews';
import { useShellStore, type HomeSection } from '../shell/shellStore';

export interface NavItem {
  id: HomeSection;
  labelKey: MessageKey;
  icon: LucideIcon;
}

export const NAV_ITEMS: readonly NavItem[] = [
  { id: 'hosts', labelKey: 'sidebar.hosts', icon: Server },
  { id: 'keychain', labelKey: 'sidebar.keychain', icon: KeyRound },
  { id: 'port-forwarding', labelKey: 'sidebar.portForwarding', icon: ArrowLeftRight },
  { id: 'snippets', labelKey: 'sidebar.snippets', icon: SquareCode },
  { id: 'known-hosts', labelKey: 'sidebar.knownHosts', icon: ShieldCheck },
  { id: 'logs', labelKey: 'sidebar.logs', icon: FileClock },
  { id: 'settings', labelKey: 'sidebar.settings', icon: Settings },
];

/** The view of each navigation item; items whose views have not landed render nothing. */
const VIEWS: Partial<Record<HomeSection, () => ReactNode>> = {
  hosts: () => <HostsView />,
  keychain: () => <KeychainView />,
  'port-forwarding': () => <PortForwardingView />,
  snippets: () => <SnippetsView />,
  'known-hosts': () => <KnownHostsView />,
  logs: () => <ConnectionLogsView />,
  settings: () => <SettingsView />,
};

function NavRow({ item, selected, onSelect }: { item: NavItem; selected: boolean; onSelect: () => void }) {
  const t = useT();
  const Icon = item.icon;
  return (
    <button
      type="button"
      className={`nav-item${selected ? ' nav-item-selected' : ''}`}
      aria-current={selected ? 'page' : undefined}
      onClick={onSelect}
    >
      <Icon size={16} aria-hidden="true" />
      <span className="nav-label">{t(item.labelKey)}</span>
    </button>
  );
}

function NavList({ onSelect }: { onSelect: (id: HomeSection) => void }) {
  const section = useShellStore((s) => s.homeSection);
  const main = NAV_ITEMS.filter((item) => item.id !== 'settings');
  const settings = NAV_ITEMS.find((item) => item.id === 'settings')!;
  return (
    <nav className="nav-list">
      <div className="nav-scroll">
        {main.map((item) => (
          <NavRow key={item.id} item={item} selected={section === item.id} onSelect={() => onSelect(item.id)} />
        ))}
      </div>
      <div className="nav-pinned">
        <NavRow item={settings} selected={section === 'settings'} onSelect={() => onSelect('settings')} />
      </div>
    </nav>
  );
}

export function HomeView() {
  const t = useT();
  const section = useShellStore((s) => s.homeSection);
  const mobile = useShellStore((s) => s.isMobileLayout);
  const drawerOpen = useShellStore((s) => s.isHomeSidebarOpen);
  const select = (id: HomeSection) => useShellStore.getState().setHomeSection(id);
  const view = VIEWS[section];
  const current = NAV_ITEMS.find((item) => item.id === section)!;

  return (
    <div className="home-view">
      {!mobile && (
        <aside className="home-sidebar">
          <NavList onSelect={select} />
        </aside>
      )}
      <main className="home-content">
        {mobile && <div className="home-header">{t(current.labelKey)}</div>}
        <div className="home-view-body" key={section} data-section={section}>
          {view?.()}
        </div>
      </main>
      {mobile && drawerOpen && (
        <div className="drawer-backdrop" onClick={() => useShellStore.getState().setHomeSidebarOpen(false)}>
          <div
            className="drawer drawer-left home-drawer"
            role="dialog"
            aria-label={t('home.title')}
            onClick={(event) => event.stopPropagation()}
          >
            <div className="drawer-head">
              <div>
                <div className="drawer-title">{t('home.title')}</div>
                <div className="drawer-description">切换主页模块</div>
              </div>
              <button
                type="button"
                className="icon-button"
                aria-label={t('auth.close')}
                onClick={() => useShellStore.getState().setHomeSidebarOpen(false)}
              >
                <X size={16} />
              </button>
            </div>
            <NavList
              onSelect={(id) => {
                select(id);
                useShellStore.getState().setHomeSidebarOpen(false);
              }}
            />
          </div>
        </div>
      )}
    </div>
  );
}
