import { ArrowDownUp, Check, Filter, Layers, MoreVertical, Plus, Search, SquareTerminal, Tag } from 'lucide-react';
import { lazy, Suspense, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { useT, type MessageKey } from '../shell/i18n';
import { useSettingsStore } from '../shell/settingsStore';
import { localTerminalTab, useTabStore } from '../shell/tabStore';
import { recordHostChange } from '../logs/localConnectionLogStore';
import { useActiveTeam } from '../teams/teamSharingStore';
import { useAllConnections, useConnectionStore, type HostRecord } from './connectionStore';
import {
  filterHosts,
  groupCounts,
  hostSubtitle,
  hostTab,
  isTeamHost,
  proxyBadge,
  scopedHosts,
  sortHosts,
  tagList,
  type HostScope,
  type HostSort,
  type ToSyllables,
} from './hostList';
import { OsIcon } from './OsIcon';
import { hostVisual } from './osMap';
import './hosts.css';
import { errorText } from '../shell/errorText';

// The editor and its form stack load with the first edit.
const HostEditorDialog = lazy(() => import('./HostEditorDialog').then((m) => ({ default: m.HostEditorDialog })));

// The team's host calls load with the first team action.
const teamHosts = () => import('./teamHosts');
import { onPrimaryDoubleClick } from '../shell/pointer';
import { SearchField } from '../shell/SearchField';
import { OnDemandContextMenu, OnDemandDropdownMenu, type DropdownMenu } from '../shell/menus/OnDemandMenu';

const SCOPES: { value: HostScope; key: MessageKey }[] = [
  { value: 'all', key: 'hosts.scopeAll' },
  { value: 'team', key: 'hosts.scopeTeam' },
  { value: 'personal', key: 'hosts.scopePersonal' },
];

const SORTS: { value: HostSort; key: MessageKey }[] = [
  { value: 'default', key: 'hosts.sortDefault' },
  { value: 'recent', key: 'hosts.sortRecent' },
  { value: 'newest', key: 'hosts.sortNewest' },
  { value: 'name', key: 'hosts.sortName' },
];

const ALL_HOSTS = Symbol('all hosts');

/** The pinyin dictionary, loaded only while the interface is in Simplified Chinese. */
function usePinyin(): ToSyllables | undefined {
  const language = useSettingsStore((s) => s.language);
  const [loaded, setLoaded] = useState<ToSyllables | undefined>(undefined);
  const chinese = language === 'zh-Hans';
  // No state change in another language: the list is not drawn twice at start.
  useEffect(() => {
    if (!chinese || loaded) return;
    let live = true;
    void import('pinyin-pro').then(({ pinyin }) => {
      if (live) setLoaded(() => (text: string) => pinyin(text, { toneType: 'none', type: 'array' }));
    });
    return () => {
      live = false;
    };
  }, [chinese, loaded]);
  return chinese ? loaded : undefined;
}

export function openHost(host: HostRecord): void {
  useConnectionStore.getState().setActiveConnection(host.id);
  const tab = hostTab(host);
  const tabs = useTabStore.getState();
  tabs.addTab(tab);
  tabs.setActiveTabId(tab.id);
}

export function openLocalTerminal(title: string): void {
  const tab = localTerminalTab(title);
  const tabs = useTabStore.getState();
  tabs.addTab(tab);
  tabs.setActiveTabId(tab.id);
}

export function deleteHost(host: HostRecord): void {
  useConnectionStore.getState().removeConnection(host.id);
  recordHostChange('deleted', host);
}

interface Action {
  key: MessageKey;
  run: () => void;
  danger?: boolean;
}

/** What the active team allows, and where a team action reports its failure. */
interface TeamContext {
  writable: boolean;
  run: (action: () => Promise<void>) => void;
}

function hostActions(host: HostRecord, edit: (host: HostRecord) => void, team: TeamContext): Action[] {
  const actions: Action[] = [{ key: 'hosts.connect', run: () => openHost(host) }];
  if (!isTeamHost(host)) {
    actions.push({ key: 'hosts.edit', run: () => edit(host) });
    if (team.writable)
      actions.push({ key: 'settings.shareToTeam', run: () => team.run(() => teamHosts().then((m) => m.shareHostWithTeam(host.id))) });
    actions.push({ key: 'hosts.delete', run: () => deleteHost(host), danger: true });
  } else if (team.writable) {
    actions.push({ key: 'hosts.edit', run: () => edit(host) });
    actions.push({
      key: 'settings.removeFromTeam',
      run: () => team.run(() => teamHosts().then((m) => m.removeHostFromTeam(host.id))),
      danger: true,
    });
  }
  return actions;
}

function HostCard({ host, onEdit, team }: { host: HostRecord; onEdit: (host: HostRecord) => void; team: TeamContext }) {
  const t = useT();
  const visual = hostVisual(host);
  const badge = proxyBadge(host, t('connections.meta.proxy'));
  const actions = hostActions(host, onEdit, team);
  return (
    <OnDemandContextMenu
      trigger={
        <li
          className="host-card"
          aria-label={host.name}
          tabIndex={0}
          onDoubleClick={onPrimaryDoubleClick(() => openHost(host))}
          onKeyDown={(event) => {
            if (event.key === 'Enter' && event.target === event.currentTarget) openHost(host);
          }}
        >
          <span className="host-tile" style={{ background: visual.background }}>
            <OsIcon host={host} size={20} color={visual.foreground} />
          </span>
          <span className="host-card-text">
            <span className="host-card-name">{host.name}</span>
            <span className="host-card-line">{hostSubtitle(host, t('hosts.scopeTeam'))}</span>
            {badge && <span className="hv-host-badge">{badge}</span>}
          </span>
          <OnDemandDropdownMenu
            trigger={
              <button
                type="button"
                className="icon-button host-card-menu"
                aria-label={`${host.name} …`}
                onDoubleClick={(event) => event.stopPropagation()}
              >
                <MoreVertical size={16} />
              </button>
            }
          >
            {(DropdownMenu) => (
              <DropdownMenu.Content className="hv-menu-content" align="end">
                {actions.map((action) => (
                  <DropdownMenu.Item
                    key={action.key}
                    className={`hv-menu-item${action.danger ? ' hv-menu-item-danger' : ''}`}
                    onSelect={action.run}
                  >
                    {t(action.key)}
                  </DropdownMenu.Item>
                ))}
              </DropdownMenu.Content>
            )}
          </OnDemandDropdownMenu>
        </li>
      }
    >
      {(ContextMenu) => (
        <ContextMenu.Content className="hv-menu-content">
          {actions.map((action) => (
            <ContextMenu.Item
              key={action.key}
              className={`hv-menu-item${action.danger ? ' hv-menu-item-danger' : ''}`}
              onSelect={action.run}
            >
              {t(action.key)}
            </ContextMenu.Item>
          ))}
        </ContextMenu.Content>
      )}
    </OnDemandContextMenu>
  );
}

function MenuButton({
  label,
  icon,
  active,
  children,
}: {
  label: string;
  icon: ReactNode;
  active?: boolean;
  children: (menu: DropdownMenu) => ReactNode;
}) {
  return (
    <OnDemandDropdownMenu
      trigger={
        <button type="button" className={`icon-button${active ? ' icon-button-active' : ''}`} aria-label={label} title={label}>
          {icon}
        </button>
      }
    >
      {(DropdownMenu) => (
        <DropdownMenu.Content className="hv-menu-content" align="start">
          {children(DropdownMenu)}
        </DropdownMenu.Content>
      )}
    </OnDemandDropdownMenu>
  );
}

function RadioItems<T extends string>({
  menu: DropdownMenu,
  value,
  options,
  onChange,
}: {
  menu: DropdownMenu;
  value: T;
  options: { value: T; label: string }[];
  onChange: (value: T) => void;
}) {
  return (
    <DropdownMenu.RadioGroup value={value} onValueChange={(next) => onChange(next as T)}>
      {options.map((option) => (
        <DropdownMenu.RadioItem key={option.value} value={option.value} className="hv-menu-item">
          <DropdownMenu.ItemIndicator className="hv-menu-check">
            <Check size={14} />
          </DropdownMenu.ItemIndicator>
          {option.label}
        </DropdownMenu.RadioItem>
      ))}
    </DropdownMenu.RadioGroup>
  );
}

export function HostsView() {
  const t = useT();
  const hosts = useAllConnections();
  const toSyllables = usePinyin();

  const [search, setSearch] = useState('');
  const [tagSearch, setTagSearch] = useState('');
  const [scope, setScope] = useState<HostScope>('all');
  const [sort, setSort] = useState<HostSort>('default');
  const [selectedGroup, setSelectedGroup] = useState<string | undefined>(undefined);
  const [highlighted, setHighlighted] = useState<string | typeof ALL_HOSTS | null>(null);
  const [selectedTag, setSelectedTag] = useState<string | undefined>(undefined);
  const [editor, setEditor] = useState<{ open: boolean; editingId: string | null; editingConnection?: HostRecord }>({
    open: false,
    editingId: null,
  });
  const editorUsed = useRef(false);
  if (editor.open) editorUsed.current = true;

  const scoped = useMemo(() => scopedHosts(hosts, scope), [hosts, scope]);
  const tags = useMemo(() => tagList(scoped, tagSearch), [scoped, tagSearch]);
  const groups = useMemo(() => groupCounts(scoped), [scoped]);
  const shown = useMemo(
    () => sortHosts(filterHosts(scoped, { group: selectedGroup, tag: selectedTag, search }, { pinyin: toSyllables }), sort),
    [scoped, selectedGroup, selectedTag, search, toSyllables, sort],
  );

  const edit = (id: string | null) => setEditor({ open: true, editingId: id });
  const editHost = (host: HostRecord) =>
    isTeamHost(host) ? setEditor({ open: true, editingId: null, editingConnection: host }) : edit(host.id);
  const activeTeam = useActiveTeam();
  const [teamError, setTeamError] = useState('');
  const team: TeamContext = {
    writable: activeTeam?.can_write === true,
    run: (action) => {
      setTeamError('');
      action().catch((error: unknown) => setTeamError(errorText(error, { elseEmpty: true }) || t('settings.teamShareFailed')));
    },
  };

  return (
    <div className="hosts-view">
      <header className="hosts-header" data-vorla-drag-region>
        <div className="hosts-search">
          <Search size={16} aria-hidden="true" />
          <SearchField className="hosts-search-input" label={t('hosts.searchPlaceholder')} value={search} onChange={setSearch} />
        </div>
        <button type="button" className="button" onClick={() => openLocalTerminal(t('terminal.localTerminal'))}>
          <SquareTerminal size={16} aria-hidden="true" />
          {t('hosts.localTerminal')}
        </button>
      </header>

      <div className="hosts-body">
        <div className="hosts-toolbar">
          <button type="button" className="button button-primary" onClick={() => edit(null)}>
            <Plus size={16} aria-hidden="true" />
            {t('hosts.newHost')}
          </button>
          <MenuButton label={t(SCOPES.find((item) => item.value === scope)!.key)} icon={<Layers size={16} />} active={scope !== 'all'}>
            {(menu) => (
              <RadioItems
                menu={menu}
                value={scope}
                options={SCOPES.map((item) => ({ value: item.value, label: t(item.key) }))}
                onChange={setScope}
              />
            )}
          </MenuButton>
          <MenuButton label={selectedTag ?? t('hosts.searchTags')} icon={<Tag size={16} />} active={selectedTag !== undefined}>
            {(menu) => (
              <>
                <input
                  className="text-input hv-menu-search"
                  aria-label={t('hosts.searchTags')}
                  placeholder={t('hosts.searchTags')}
                  value={tagSearch}
                  onChange={(event) => setTagSearch(event.target.value)}
                  // Typing must not jump to menu items.
                  onKeyDown={(event) => event.stopPropagation()}
                />
                {tags.length === 0 ? (
                  <div className="hv-menu-empty">{t('hosts.noTagsFound')}</div>
                ) : (
                  <RadioItems
                    menu={menu}
                    value={selectedTag ?? ''}
                    options={tags.map((tag) => ({ value: tag, label: tag }))}
                    onChange={setSelectedTag}
                  />
                )}
                {selectedTag !== undefined && (
                  <>
                    <menu.Separator className="hv-menu-separator" />
                    <menu.Item className="hv-menu-item" onSelect={() => setSelectedTag(undefined)}>
                      {t('hosts.clearSelection')}
                    </menu.Item>
                  </>
                )}
              </>
            )}
          </MenuButton>
          <MenuButton
            label={t(SORTS.find((item) => item.value === sort)!.key)}
            icon={<ArrowDownUp size={16} />}
            active={sort !== 'default'}
          >
            {(menu) => (
              <RadioItems
                menu={menu}
                value={sort}
                options={SORTS.map((item) => ({ value: item.value, label: t(item.key) }))}
                onChange={setSort}
              />
            )}
          </MenuButton>
          {selectedTag !== undefined && (
            <span className="hv-filter-chip">
              <Filter size={12} aria-hidden="true" />
              {selectedTag}
            </span>
          )}
        </div>

        {groups.length > 0 && (
          <section className="hv-groups-panel" aria-label={t('hosts.groups')}>
            <h2 className="hosts-section-title">{t('hosts.groups')}</h2>
            <div className="hv-group-cards">
              <button
                type="button"
                aria-pressed={highlighted === ALL_HOSTS}
                className={`hv-group-card${highlighted === ALL_HOSTS ? ' hv-group-card-active' : ''}`}
                onClick={() => {
                  setSelectedGroup(undefined);
                  setHighlighted((current) => (current === ALL_HOSTS ? null : ALL_HOSTS));
                }}
              >
                <span className="hv-group-card-name">{t('hosts.allHosts')}</span>
                <span className="hv-group-card-count">
                  {t(scoped.length === 1 ? 'hosts.hostsCountOne' : 'hosts.hostsCount', { count: scoped.length })}
                </span>
              </button>
              {groups.map(({ group, count }) => (
                <button
                  key={group}
                  type="button"
                  aria-pressed={selectedGroup === group}
                  className={`hv-group-card${highlighted === group ? ' hv-group-card-active' : ''}`}
                  onClick={() => {
                    const next = selectedGroup === group ? undefined : group;
                    setSelectedGroup(next);
                    setHighlighted(next ?? null);
                  }}
                >
                  <span className="hv-group-card-name">{group}</span>
                  <span className="hv-group-card-count">{t(count === 1 ? 'hosts.hostsCountOne' : 'hosts.hostsCount', { count })}</span>
                </button>
              ))}
            </div>
          </section>
        )}

        <section className="hosts-list-section" aria-label={selectedGroup ?? t('hosts.hosts')}>
          <h2 className="hosts-section-title">{selectedGroup ?? t('hosts.hosts')}</h2>
          {shown.length === 0 ? (
            <div className="empty-state">{t(search !== '' ? 'hosts.noMatch' : 'hosts.noConnections')}</div>
          ) : (
            <ul className="host-cards">
              {shown.map((host) => (
                <HostCard key={host.id} host={host} onEdit={editHost} team={team} />
              ))}
            </ul>
          )}
          {teamError && (
            <div className="hosts-team-error" role="alert">
              {teamError}
            </div>
          )}
        </section>
      </div>

      {editorUsed.current && (
        <Suspense fallback={null}>
          <HostEditorDialog
            open={editor.open}
            editingId={editor.editingId}
            editingConnection={editor.editingConnection}
            onSubmitConnection={async (record) => team.run(() => teamHosts().then((m) => m.updateTeamHost(record)))}
            onClose={() => setEditor({ open: false, editingId: null })}
          />
        </Suspense>
      )}
    </div>
  );
}
