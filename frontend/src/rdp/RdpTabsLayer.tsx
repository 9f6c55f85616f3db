import { useAllConnections } from '../hosts/connectionStore';
import { useT } from '../shell/i18n';
import { useTabStore } from '../shell/tabStore';
import { RdpSessionView } from './RdpSessionView';
import './rdp.css';

/** One full-size layer per remote-desktop tab; inactive ones stay mounted and connected. */
export function RdpTabsLayer() {
  const t = useT();
  const tabs = useTabStore((s) => s.tabs);
  const activeTabId = useTabStore((s) => s.activeTabId);
  const hosts = useAllConnections();
  return (
    <>
      {tabs
        .filter((tab) => tab.type === 'rdp')
        .map((tab) => {
          const host = hosts.find((entry) => entry.id === tab.connectionId);
          const active = tab.id === activeTabId;
          return (
            <div
              key={tab.id}
              className={`rdp-tab-layer${active ? ' rdp-tab-layer-active' : ''}`}
              data-tab-id={tab.id}
              aria-hidden={!active}
            >
              {host ? <RdpSessionView host={host} /> : <div className="rdp-missing">{t('rdp.errors.connectionMissing')}</div>}
            </div>
          );
        })}
    </>
  );
}
