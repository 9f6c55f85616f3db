import { useCallback, useEffect, useRef, useState, type MouseEvent as ReactMouseEvent, type ReactNode } from 'react';
import { useAccountServices } from './useAccountServices';
import { startAfterFirstPaint, startLoadedAfterFirstPaint } from '../shell/afterFirstPaint';
import { AgentPanel, FilePane, RdpTabsLayer, StorageNotices, TerminalBottomPanel, TerminalTabEditor, TerminalView } from './lazyViews';
import { useStorageNoticeStore } from '../shell/storageNotices';
import { openTabEditor } from '../files/openTabEditor';
import type { TerminalTheme } from '../terminal/themes';
import { isDesktop } from '../shell/bridge';
import { useT } from '../shell/i18n';
import { HomeView } from './HomeView';
import { watchMobileLayout } from '../shell/layout';
import { releasePaneSession } from '../shell/paneSessions';
import { resizedPanel, type PanelKind } from '../shell/panelSizes';
import { useSettingsStore } from '../shell/settingsStore';
import { useShellStore } from '../shell/shellStore';
import { useTerminalChrome, type TerminalChrome } from './terminalChrome';
import { useTabConnection } from './tabHost';
import { HOME_TAB_ID, SFTP_TAB_ID, useTabStore, type TabRecord } from '../shell/tabStore';
import { TitleBar } from './TitleBar';
import { syncWindowState } from '../shell/windowState';

/** Closing a tab: release its embedded file pane without waiting, then drop the tab. */
export function closeTab(tabId: string): void {
  void releasePaneSession(tabId);
  useTabStore.getState().removeTab(tabId);
  useShellStore.getState().forgetTab(tabId);
}

interface Drag {
  kind: PanelKind;
  x: number;
  y: number;
  size: number;
}

function usePanelResize(mainRef: React.RefObject<HTMLDivElement | null>, chrome: TerminalChrome) {
  const [drag, setDrag] = useState<Drag | null>(null);
  const chromeRef = useRef(chrome);
  chromeRef.current = chrome;

  useEffect(() => {
    if (!drag) return;
    const body = document.body;
    const previousSelect = body.style.userSelect;
    const previousCursor = body.style.cursor;
    body.style.userSelect = 'none';
    body.style.cursor = drag.kind === 'bottom' ? 'row-resize' : 'col-resize';
    const onMove = (event: MouseEvent) => {
      const box = mainRef.current?.getBoundingClientRect();
      const shell = useShellStore.getState();
      const current = chromeRef.current;
      const size = resizedPanel(drag.kind, drag.size, event.clientX - drag.x, event.clientY - drag.y, {
        width: box?.width ?? window.innerWidth,
        height: box?.height ?? window.innerHeight,
        agentWidth: current.agentPanelEnabled ? shell.agentPanelWidth : 0,
        leftWidth: current.isLeftPanelEnabled ? shell.leftPanelWidth : 0,
      });
      if (drag.kind === 'left') shell.setLeftPanelWidth(size);
      else if (drag.kind === 'right') shell.setAgentPanelWidth(size);
      else shell.setBottomPanelHeight(size);
    };
    const onUp = () => setDrag(null);
    document.addEventListener('mousemove', onMove);
    document.addEventListener('mouseup', onUp);
    return () => {
      document.removeEventListener('mousemove', onMove);
      document.removeEventListener('mouseup', onUp);
      body.style.userSelect = previousSelect;
      body.style.cursor = previousCursor;
    };
  }, [drag, mainRef]);

  return useCallback(
    (kind: PanelKind) => (event: ReactMouseEvent) => {
      event.preventDefault();
      event.stopPropagation();
      const shell = useShellStore.getState();
      const size = kind === 'left' ? shell.leftPanelWidth : kind === 'right' ? shell.agentPanelWidth : shell.bottomPanelHeight;
      setDrag({ kind, x: event.clientX, y: event.clientY, size });
    },
    [],
  );
}

function useShellEffects(chrome: TerminalChrome) {
  const mobile = useShellStore((s) => s.isMobileLayout);
  const activeTabId = useTabStore((s) => s.activeTabId);
  const leftVisible = useShellStore((s) => s.isLeftPanelVisible);
  const bottomVisible = useShellStore((s) => s.isBottomPanelVisible);

  useEffect(() => watchMobileLayout((value) => useShellStore.getState().setMobileLayout(value)), []);
  // The saved hosts' clean-ups load their code with their start, once the first frame is drawn.
  useEffect(() => startLoadedAfterFirstPaint(() => import('../hosts/hostDataServices').then((m) => m.startHostDataServices)), []);
  // Decided once, when the settings have loaded: a narrow window at start skips the check.
  const settingsReady = useSettingsStore((s) => s.hasHydrated);
  useEffect(() => {
    if (!settingsReady) return;
    if (!useSettingsStore.getState().autoUpdateEnabled || useShellStore.getState().isMobileLayout || !isDesktop()) return;
    // The update check's code loads on its own once the app's first frame is drawn.
    return startAfterFirstPaint(() => {
      void import('../updates/updateFlow').then((m) => m.runStartupUpdateOnce());
    });
  }, [settingsReady]);

  useEffect(() => {
    if (!mobile || activeTabId !== HOME_TAB_ID) useShellStore.getState().setHomeSidebarOpen(false);
  }, [mobile, activeTabId]);

  // Asked once the first frame is drawn: asking the shell held that frame back, and the answer
  // came after it all the same.
  useEffect(() => {
    if (mobile) return;
    return startAfterFirstPaint(() => syncWindowState((value) => useShellStore.getState().setMaximized(value)));
  }, [mobile]);

  const tabId = chrome.activeTerminalTab?.id;
  const show = chrome.shouldShowTerminalChrome;
  useEffect(() => {
    if (!tabId || !show || !leftVisible) return;
    const frame = requestAnimationFrame(() => useShellStore.getState().markLeftPanelMounted(tabId));
    return () => cancelAnimationFrame(frame);
  }, [tabId, show, leftVisible]);
  useEffect(() => {
    if (!tabId || !show || !bottomVisible) return;
    const frame = requestAnimationFrame(() => useShellStore.getState().markBottomPanelMounted(tabId));
    return () => cancelAnimationFrame(frame);
  }, [tabId, show, bottomVisible]);
}

interface FrameProps {
  tab: TabRecord;
  active: boolean;
  chrome: TerminalChrome;
  startResize: (kind: PanelKind) => (event: ReactMouseEvent) => void;
}

/** One terminal tab: left panel, centre column, bottom panel. Every frame stays mounted. */
function TerminalFrame({ tab, active, chrome, startResize }: FrameProps) {
  const t = useT();
  const mobile = useShellStore((s) => s.isMobileLayout);
  const leftVisible = useShellStore((s) => s.isLeftPanelVisible);
  const bottomVisible = useShellStore((s) => s.isBottomPanelVisible);
  const leftWidth = useShellStore((s) => s.leftPanelWidth);
  const bottomHeight = useShellStore((s) => s.bottomPanelHeight);
  const leftMounted = useShellStore((s) => s.mountedLeftPanelTabs.has(tab.id));
  const bottomMounted = useShellStore((s) => s.mountedBottomPanelTabs.has(tab.id));
  const editor = useShellStore((s) => s.activeEditors.get(tab.id));
  const tabConnection = useTabConnection(tab.connectionId);
  const bottomState = useShellStore((s) => s.bottomPanelStates.get(tab.id));
  const colors = chrome.terminalTheme.theme;
  const withChrome = active && chrome.shouldShowTerminalChrome && !mobile;
  const leftOpen = withChrome && leftVisible;
  const bottomOpen = withChrome && bottomVisible;
  // With a file open the tab's terminal moves into the bottom panel's user sub-terminal place.
  const docked = editor !== undefined && !mobile;
  const dockedVisible = docked && bottomOpen && bottomState?.tab === 'terminal' && bottomState.subTab === 'user';

  return (
    <div className="terminal-frame" style={{ display: active ? 'flex' : 'none' }} data-tab-id={tab.id}>
      {withChrome && (
        <aside
          className="side-panel left-panel"
          style={{ width: leftOpen ? leftWidth : 0, opacity: leftOpen ? 1 : 0, borderRightColor: colors.selectionBackground }}
        >
          {leftMounted && (
            <div className="panel-content" data-panel="left">
              <FilePane
                key={tab.connectionId ?? 'local'}
                embedded
                localMode={!tab.connectionId}
                fixedConnectionId={tab.connectionId}
                persistenceKey={tab.id}
                autoConnect={leftOpen}
                theme={colors}
                terminalTheme={chrome.terminalTheme}
                onOpenEditor={(path, content, save) => openTabEditor(tab.id, path, content, save)}
              />
            </div>
          )}
          {chrome.isLeftPanelEnabled && (
            <div className="resize-handle resize-handle-x resize-handle-right" onMouseDown={startResize('left')} />
          )}
        </aside>
      )}
      <div className="terminal-column" style={{ position: 'relative' }}>
        {editor && (
          <div className="editor-area">
            {/* On the editor's own background, in the terminal theme's colours. */}
            <div
              className="editor-header"
              style={{ background: chrome.terminalTheme.theme.background, color: chrome.terminalTheme.theme.foreground }}
            >
              <span className="mono">{editor.path}</span>
              <button
                type="button"
                className="editor-close"
                style={{ color: chrome.terminalTheme.theme.foreground }}
                onClick={() => useShellStore.getState().setActiveEditor(tab.id, null)}
              >
                {t('auth.close')}
              </button>
            </div>
            <div className="editor-body">
              <TerminalTabEditor tabId={tab.id} terminalTheme={chrome.terminalTheme} />
            </div>
          </div>
        )}
        <div
          className={`terminal-host${docked ? ' terminal-host-docked' : ''}`}
          data-terminal-tab={tab.id}
          style={
            docked
              ? {
                  height: Math.max(0, bottomHeight - 33),
                  width: 'calc(100% - 192px)',
                  zIndex: 5,
                  visibility: dockedVisible ? 'visible' : 'hidden',
                }
              : editor && mobile
                ? { display: 'none' }
                : undefined
          }
        >
          <TerminalView
            connection={tabConnection}
            tabId={tab.id}
            visible={active}
            onConnectionStatusChange={(status) => useShellStore.getState().setConnectionStatus(tab.id, status)}
            onClose={() => closeTab(tab.id)}
          />
        </div>
        {withChrome && (
          <section
            className="bottom-panel"
            style={{ height: bottomOpen ? bottomHeight : 0, opacity: bottomOpen ? 1 : 0, borderTopColor: colors.selectionBackground }}
          >
            {chrome.isBottomPanelEnabled && <div className="resize-handle resize-handle-y" onMouseDown={startResize('bottom')} />}
            {bottomMounted && (
              <div className="panel-content" data-panel="bottom">
                <TerminalBottomPanel
                  connection={tabConnection}
                  parentTabId={tab.id}
                  active={bottomVisible}
                  isEditorActive={editor !== undefined}
                  onStateChange={(page, subPage) => useShellStore.getState().setBottomPanelState(tab.id, { tab: page, subTab: subPage })}
                  onClose={() => closeTab(tab.id)}
                  theme={colors}
                />
              </div>
            )}
          </section>
        )}
      </div>
    </div>
  );
}

function Drawer({
  side,
  open,
  onClose,
  size,
  children,
}: {
  side: 'left' | 'bottom';
  open: boolean;
  onClose: () => void;
  size: string;
  children?: ReactNode;
}) {
  if (!open) return null;
  return (
    <div className="drawer-backdrop" onClick={onClose}>
      <div
        className={`drawer drawer-${side}`}
        style={side === 'left' ? { width: size, maxWidth: 448 } : { height: size }}
        onClick={(event) => event.stopPropagation()}
      >
        {children}
      </div>
    </div>
  );
}

/** The bottom drawer's content in the narrow layout: the active tab's bottom panel. */
function BottomDrawerPanel({ tab, theme }: { tab: TabRecord; theme: TerminalTheme }) {
  const connection = useTabConnection(tab.connectionId);
  const editor = useShellStore((s) => s.activeEditors.get(tab.id));
  return (
    <TerminalBottomPanel
      connection={connection}
      parentTabId={tab.id}
      active
      isEditorActive={editor !== undefined}
      mobile
      onStateChange={(page, subPage) => useShellStore.getState().setBottomPanelState(tab.id, { tab: page, subTab: subPage })}
      onClose={() => closeTab(tab.id)}
      theme={theme.theme}
    />
  );
}

export function AppShell() {
  const tabs = useTabStore((s) => s.tabs);
  const activeTabId = useTabStore((s) => s.activeTabId);
  const mobile = useShellStore((s) => s.isMobileLayout);
  const agentWidth = useShellStore((s) => s.agentPanelWidth);
  const leftVisible = useShellStore((s) => s.isLeftPanelVisible);
  const bottomVisible = useShellStore((s) => s.isBottomPanelVisible);
  const agentChatVisible = useSettingsStore((s) => s.agentChatVisible);
  const chrome = useTerminalChrome();
  const mainRef = useRef<HTMLDivElement>(null);
  const startResize = usePanelResize(mainRef, chrome);
  useShellEffects(chrome);
  useAccountServices();

  const activeType = tabs.find((tab) => tab.id === activeTabId)?.type ?? 'home';
  // The file pane and the remote desktops load when first needed and then stay mounted.
  const sftpOpened = useRef(false);
  if (activeTabId === SFTP_TAB_ID) sftpOpened.current = true;
  const rdpOpened = useRef(false);
  if (tabs.some((tab) => tab.type === 'rdp')) rdpOpened.current = true;
  const terminalTabs = tabs.filter((tab) => tab.type === 'terminal');
  const colors = chrome.terminalTheme.theme;
  const shell = useShellStore.getState();
  // The notices' code loads only when the storage adapter has something to say.
  const storageNotices = useStorageNoticeStore((s) => s.notices.length > 0);

  return (
    <div className="app-root">
      {storageNotices && <StorageNotices />}
      <TitleBar chrome={chrome} onCloseTab={closeTab} />
      <div className="main-area" ref={mainRef} style={activeType === 'terminal' ? { background: colors.background } : undefined}>
        <div className="layer-stack">
          <div className={`layer layer-home${activeType === 'home' ? ' layer-active' : ''}`} aria-hidden={activeType !== 'home'}>
            <HomeView />
          </div>
          <div className="layer layer-files" style={{ display: activeTabId === SFTP_TAB_ID ? 'block' : 'none' }}>
            {sftpOpened.current && <FilePane />}
          </div>
          <div
            className="layer layer-terminal"
            style={{ display: activeType === 'terminal' ? 'flex' : 'none', background: colors.background }}
          >
            {terminalTabs.map((tab) => (
              <TerminalFrame key={tab.id} tab={tab} active={tab.id === activeTabId} chrome={chrome} startResize={startResize} />
            ))}
          </div>
          <div className="layer layer-rdp" style={{ display: activeType === 'rdp' ? 'block' : 'none' }}>
            {rdpOpened.current && <RdpTabsLayer />}
          </div>
        </div>
        {chrome.agentPanelEnabled && <div className="resize-handle resize-handle-x" onMouseDown={startResize('right')} />}
        {chrome.shouldShowTerminalChrome && !mobile && (
          <aside className="agent-panel" style={{ width: agentChatVisible ? agentWidth : 0 }}>
            <AgentPanel tab={chrome.activeTerminalTab!} visible={agentChatVisible} theme={chrome.terminalTheme} />
          </aside>
        )}
      </div>
      {mobile && chrome.shouldShowTerminalChrome && (
        <>
          <Drawer side="left" size="88vw" open={leftVisible} onClose={() => shell.setLeftPanelVisible(false)}>
            {chrome.activeTerminalTab && (
              <FilePane
                key={`${chrome.activeTerminalTab.id}-${chrome.activeTerminalTab.connectionId ?? 'local'}`}
                embedded
                localMode={!chrome.activeTerminalTab.connectionId}
                fixedConnectionId={chrome.activeTerminalTab.connectionId}
                persistenceKey={chrome.activeTerminalTab.id}
                autoConnect
                theme={colors}
                terminalTheme={chrome.terminalTheme}
                onOpenEditor={(path, content, save) => openTabEditor(chrome.activeTerminalTab!.id, path, content, save)}
              />
            )}
          </Drawer>
          <Drawer side="bottom" size="78vh" open={bottomVisible} onClose={() => shell.setBottomPanelVisible(false)}>
            {chrome.activeTerminalTab && (
              <div style={{ position: 'relative', height: '100%' }}>
                <BottomDrawerPanel key={chrome.activeTerminalTab.id} tab={chrome.activeTerminalTab} theme={chrome.terminalTheme} />
              </div>
            )}
          </Drawer>
          {/* Closed, the agent drawer only hides: its turns and agent terminal keep running. */}
          <div
            className={`drawer-backdrop${agentChatVisible ? '' : ' agent-drawer-hidden'}`}
            onClick={() => useSettingsStore.getState().setAgentChatVisible(false)}
          >
            <div className="drawer drawer-bottom" style={{ height: '82vh' }} onClick={(event) => event.stopPropagation()}>
              <AgentPanel tab={chrome.activeTerminalTab!} visible={agentChatVisible} theme={chrome.terminalTheme} />
            </div>
          </div>
        </>
      )}
    </div>
  );
}
