import { Bot, Copy, Folder, Home, Menu, Minus, PanelBottom, PanelLeft, Plus, Square, X } from 'lucide-react';
import { useEffect, useRef, type CSSProperties, type MouseEvent } from 'react';
import { AccountButton } from '../account/AccountButton';
import { OsIcon } from '../hosts/OsIcon';
import { hostVisual } from '../hosts/osMap';
import type { TerminalChrome } from './terminalChrome';
import { appWindow, isDesktop } from '../shell/bridge';
import { useT } from '../shell/i18n';
import { isMac } from '../shell/layout';
import { useSettingsStore } from '../shell/settingsStore';
import { useShellStore } from '../shell/shellStore';
import { tabLabelParts } from './tabLabel';
import { useTabHost } from './tabHost';
import { HOME_TAB_ID, isFixedTab, localTerminalTab, SFTP_TAB_ID, useTabStore, type TabRecord } from '../shell/tabStore';

interface TitleBarProps {
  chrome: TerminalChrome;
  onCloseTab: (id: string) => void;
}

function runWindowCommand(command: () => Promise<unknown>, failure: string) {
  if (!isDesktop()) return;
  command().catch((error) => console.error(failure, error));
}

function stopPress(event: MouseEvent) {
  event.stopPropagation();
}

function TabIcon({ tab }: { tab: TabRecord }) {
  const host = useTabHost(tab.connectionId);
  if (tab.id === HOME_TAB_ID) return <Home size={14} aria-hidden="true" />;
  if (tab.id === SFTP_TAB_ID) return <Folder size={14} aria-hidden="true" />;
  const source = host ?? { protocol: tab.type === 'rdp' ? 'rdp' : undefined, color: tab.iconColor };
  return <OsIcon host={source} size={14} color={hostVisual(source).accent} />;
}

interface TabButtonProps {
  /** The titles of the other open tabs, so this one's label keeps what tells it apart. */
  others: readonly string[];
  tab: TabRecord;
  active: boolean;
  mobile: boolean;
  chrome: TerminalChrome;
  onClose: (id: string) => void;
}

function TabButton({ tab, others, active, mobile, chrome, onClose }: TabButtonProps) {
  const t = useT();
  const label = tab.id === HOME_TAB_ID ? t('home.title') : tab.title;
  const colors = chrome.terminalTheme.theme;
  const style: CSSProperties | undefined =
    active && tab.type === 'terminal'
      ? { background: colors.background, borderColor: colors.background, color: colors.foreground }
      : undefined;
  const closable = !isFixedTab(tab.id);
  const element = useRef<HTMLDivElement>(null);
  // The strip's scrolling part scrolls once tabs reach their least width: the active one is
  // kept in sight. Home and SFTP stand outside it, and asking would lay out the whole page
  // in the middle of the app's first render.
  useEffect(() => {
    if (active && closable) element.current?.scrollIntoView?.({ block: 'nearest', inline: 'nearest' });
  }, [active, closable]);
  return (
    <div
      ref={element}
      role="tab"
      aria-selected={active}
      className={`tab${active ? ' tab-active' : ''}${closable ? ' tab-closable' : ' tab-fixed'}`}
      style={style}
      title={label}
      onClick={() => useTabStore.getState().setActiveTabId(tab.id)}
      onMouseDown={stopPress}
      onContextMenu={(event) => {
        event.preventDefault();
        event.stopPropagation();
      }}
    >
      <span className="tab-icon">
        <TabIcon tab={tab} />
      </span>
      <TabLabel label={label} others={others} />
      {closable && (
        <button
          type="button"
          className={`tab-close${active || mobile ? ' tab-close-visible' : ''}`}
          aria-label={`${label} ×`}
          onClick={(event) => {
            event.stopPropagation();
            onClose(tab.id);
          }}
        >
          ×
        </button>
      )}
    </div>
  );
}

function TabLabel({ label, others }: { label: string; others: readonly string[] }) {
  const { head, tail } = tabLabelParts(label, others);
  return (
    <span className="tab-label">
      <span className="tab-label-head">{head}</span>
      {tail && <span className="tab-label-tail">{tail}</span>}
    </span>
  );
}

function PanelToggle({
  pressed,
  onLabel,
  offLabel,
  accent,
  onClick,
  children,
}: {
  pressed: boolean;
  onLabel: string;
  offLabel: string;
  accent: string;
  onClick: () => void;
  children: (color: string | undefined) => React.ReactNode;
}) {
  const label = pressed ? onLabel : offLabel;
  return (
    <button type="button" className="icon-button" title={label} aria-label={label} aria-pressed={pressed} onClick={onClick}>
      {children(pressed ? accent : undefined)}
    </button>
  );
}

export function TitleBar({ chrome, onCloseTab }: TitleBarProps) {
  const t = useT();
  const tabs = useTabStore((s) => s.tabs);
  const activeTabId = useTabStore((s) => s.activeTabId);
  const mobile = useShellStore((s) => s.isMobileLayout);
  const maximized = useShellStore((s) => s.isMaximized);
  const leftVisible = useShellStore((s) => s.isLeftPanelVisible);
  const bottomVisible = useShellStore((s) => s.isBottomPanelVisible);
  const agentChatVisible = useSettingsStore((s) => s.agentChatVisible);
  const mac = isMac();

  const titles = tabs.map((tab) => (tab.id === HOME_TAB_ID ? t('home.title') : tab.title));
  const renderTab = (tab: TabRecord) => (
    <TabButton
      key={tab.id}
      tab={tab}
      others={titles.filter((_title, i) => tabs[i] !== tab)}
      active={tab.id === activeTabId}
      mobile={mobile}
      chrome={chrome}
      onClose={onCloseTab}
    />
  );

  const addLocalTerminal = () => useTabStore.getState().addTab(localTerminalTab(t('terminal.localTerminal')));

  return (
    <header className={`title-bar${mobile ? ' title-bar-narrow' : ''}`} data-vorla-drag-region="">
      {mobile ? (
        activeTabId === HOME_TAB_ID ? (
          <button
            type="button"
            className="icon-button nav-button"
            aria-label="打开导航"
            title="打开导航"
            onClick={() => useShellStore.getState().setHomeSidebarOpen(true)}
          >
            <Menu size={16} />
          </button>
        ) : (
          <div className="lead-strip" style={{ width: 32 }} data-vorla-drag-region="" />
        )
      ) : (
        <div className="lead-strip" style={{ width: mac ? 64 : 8 }} data-vorla-drag-region="" />
      )}
      <div className="tab-strip" role="tablist" data-vorla-drag-region="">
        {/* Home and SFTP stay in place; only the tabs after them scroll when they overflow. */}
        {tabs.filter((tab) => isFixedTab(tab.id)).map(renderTab)}
        <div className="tab-scroll" data-vorla-drag-region="">
          {tabs.filter((tab) => !isFixedTab(tab.id)).map(renderTab)}
        </div>
      </div>
      {/* Outside the scrolling strip, so it stays reachable however many tabs there are. */}
      <button
        type="button"
        className="icon-button add-tab"
        aria-label={t('terminal.localTerminal')}
        title={t('terminal.localTerminal')}
        onMouseDown={stopPress}
        onClick={addLocalTerminal}
      >
        <Plus size={16} />
      </button>
      {chrome.shouldShowTerminalChrome && (
        <div className="panel-toggles" onMouseDown={stopPress}>
          <PanelToggle
            pressed={leftVisible}
            onLabel="隐藏左侧窗口"
            offLabel="显示左侧窗口"
            accent={chrome.accentColor}
            onClick={() => useShellStore.getState().toggleLeftPanel()}
          >
            {(color) => <PanelLeft size={16} color={color} />}
          </PanelToggle>
          <PanelToggle
            pressed={bottomVisible}
            onLabel="隐藏底部窗口"
            offLabel="显示底部窗口"
            accent={chrome.accentColor}
            onClick={() => useShellStore.getState().toggleBottomPanel()}
          >
            {(color) => <PanelBottom size={16} color={color} />}
          </PanelToggle>
          <PanelToggle
            pressed={agentChatVisible}
            onLabel="隐藏 Agent 面板"
            offLabel="显示 Agent 面板"
            accent={chrome.accentColor}
            onClick={() => useSettingsStore.getState().setAgentChatVisible(!agentChatVisible)}
          >
            {(color) => <Bot size={16} color={color} />}
          </PanelToggle>
        </div>
      )}
      <div className="account-slot" onMouseDown={stopPress}>
        <AccountButton />
      </div>
      {/* The desktop window has no title bar of the window manager's: a narrow one keeps its buttons. */}
      {!mac && (!mobile || isDesktop()) && (
        <div className="window-buttons" onMouseDown={stopPress}>
          <button
            type="button"
            className="window-button"
            title="最小化"
            aria-label="最小化"
            onClick={() => runWindowCommand(appWindow.minimize, 'Failed to minimize window:')}
          >
            <Minus size={14} />
          </button>
          <button
            type="button"
            className="window-button"
            title={maximized ? '还原' : '最大化'}
            aria-label={maximized ? '还原' : '最大化'}
            onClick={() => runWindowCommand(maximized ? appWindow.unmaximize : appWindow.maximize, 'Failed to toggle maximize:')}
          >
            {maximized ? <Copy size={12} /> : <Square size={12} />}
          </button>
          <button
            type="button"
            className="window-button window-close"
            title="关闭"
            aria-label="关闭"
            onClick={() => runWindowCommand(appWindow.close, 'Failed to close window:')}
          >
            <X size={14} />
          </button>
        </div>
      )}
    </header>
  );
}
