import { useCallback, useEffect, useRef, useState } from 'react';
import type { HostRecord } from '../hosts/connectionStore';
import { useSettingsStore } from '../shell/settingsStore';
import { ConnectOverlay } from './ConnectOverlay';
import type { ConnectionStatus } from './outputRules';
import { TerminalContextMenu, type MenuPosition } from './TerminalContextMenu';
import { isMacPlatform } from './terminalKeys';
import { TerminalSession, type TerminalSnapshot } from './terminalSession';
import { findTerminalTheme } from './themes';
import { createTerminalWidget } from './widget';
import './terminal.css';

export interface TerminalViewProps {
  /** The tab's saved host; none for a local shell. */
  connection?: HostRecord | null;
  /** The tab id, or "<tab id>::bottom-terminal" for the sub-terminal. */
  tabId: string;
  isSubTerminal?: boolean;
  /** Whether the view is shown; a view that becomes visible refits. */
  visible?: boolean;
  onConnectionStatusChange?: (status: ConnectionStatus | null) => void;
  /** The overlay's Close: closes the terminal tab. */
  onClose?: () => void;
}

/** The body of a terminal tab: one widget and one back-end session at a time. */
export function TerminalView({
  connection,
  tabId,
  isSubTerminal = false,
  visible = true,
  onConnectionStatusChange,
  onClose,
}: TerminalViewProps) {
  const host = connection ?? null;
  const hostId = host?.id ?? null;
  const themeId = useSettingsStore((s) => s.terminalTheme);
  const theme = findTerminalTheme(themeId).theme;
  const container = useRef<HTMLDivElement>(null);
  const session = useRef<TerminalSession | null>(null);
  const [snapshot, setSnapshot] = useState<TerminalSnapshot>({ status: host ? 'connecting' : 'connected', logs: [] });
  const [menu, setMenu] = useState<MenuPosition | null>(null);
  const listener = useRef(onConnectionStatusChange);
  listener.current = onConnectionStatusChange;
  const latestHost = useRef(host);
  latestHost.current = host;
  const reported = useRef<ConnectionStatus | null>(null);

  const report = useCallback((status: ConnectionStatus | null) => {
    if (reported.current === status) return;
    reported.current = status;
    listener.current?.(status);
  }, []);

  // One session per host id; an edit of the same host does not restart it.
  useEffect(() => {
    const element = container.current;
    if (!element) return;
    const widget = createTerminalWidget(findTerminalTheme(useSettingsStore.getState().terminalTheme).theme);
    const current = new TerminalSession({
      tabId,
      host: latestHost.current,
      widget,
      onChange: (next) => {
        setSnapshot(next);
        report(next.status);
      },
    });
    session.current = current;
    const initial = current.status;
    setSnapshot({ status: initial, logs: [] });
    report(initial);
    current.open(element);
    return () => {
      session.current = null;
      setMenu(null);
      current.teardown();
    };
  }, [hostId, tabId, report]);

  useEffect(() => {
    if (host) session.current?.setHost(host);
  }, [host]);

  useEffect(() => () => listener.current?.(null), []);

  const firstTheme = useRef(true);
  useEffect(() => {
    if (firstTheme.current) {
      firstTheme.current = false;
      return;
    }
    session.current?.setColors(theme);
  }, [theme]);

  useEffect(() => {
    if (visible) session.current?.fitOnFrame(100);
  }, [visible]);

  const closeMenu = useCallback(() => setMenu(null), []);
  const mac = isMacPlatform(navigator.platform);
  const showOverlay = host !== null && snapshot.status !== 'connected';

  return (
    <div className="terminal-view" style={{ background: theme.background }}>
      <div
        className="terminal-container"
        ref={container}
        data-terminal-key={tabId}
        onContextMenu={(event) => {
          event.preventDefault();
          const box = event.currentTarget.parentElement!.getBoundingClientRect();
          setMenu({ x: event.clientX - box.left, y: event.clientY - box.top, canCopy: session.current?.hasSelection() ?? false });
        }}
      />
      {menu && (
        <TerminalContextMenu
          position={menu}
          mac={mac}
          onCopy={() => session.current?.copySelection()}
          onPaste={() => session.current?.pasteClipboard()}
          onClose={closeMenu}
        />
      )}
      {showOverlay && host && snapshot.status !== 'connected' && (
        <ConnectOverlay
          connection={host}
          logs={snapshot.logs}
          status={snapshot.status}
          isSubTerminal={isSubTerminal}
          theme={theme}
          onClose={() => onClose?.()}
          onStartOver={() => void session.current?.startOver()}
          onPasswordSubmit={(password) => session.current?.answerPassword(password)}
          onHostKeyAccept={() => session.current?.acceptHostKey()}
        />
      )}
    </div>
  );
}
