import { Bot, Monitor, SquareTerminal } from 'lucide-react';
import { useEffect, useRef, useState, type CSSProperties, type ReactNode } from 'react';
import { useAgentTerminalMonitorStore, type AgentTerminalMonitor } from './agentTerminalMonitorStore';
import type { HostRecord } from '../hosts/connectionStore';
import { HostMetricsPanel } from './HostMetricsPanel';
import { subTerminalKey } from './terminalTabOutputStore';
import { TerminalView } from './TerminalView';
import type { TerminalColors } from './themes';

export type BottomPage = 'performance' | 'terminal';
export type BottomSubPage = 'user' | 'agent';

/** The agent terminal counts as busy while it has a command, some output, or is not idle. */
export function agentBusy(monitor: AgentTerminalMonitor): boolean {
  return monitor.command !== null || monitor.output !== '' || monitor.status !== 'idle';
}

const AGENT_STATUS_TEXT: Record<AgentTerminalMonitor['status'], string> = {
  starting: 'Agent 终端连接中',
  ready: 'Agent 终端已就绪',
  failed: 'Agent 终端不可用',
  idle: 'Agent 终端',
};

interface Props {
  connection: HostRecord | null | undefined;
  parentTabId: string;
  active: boolean;
  isEditorActive: boolean;
  mobile?: boolean;
  onStateChange?: (page: BottomPage, subPage: BottomSubPage) => void;
  onClose?: () => void;
  theme: TerminalColors;
}

function PageButton({
  selected,
  onClick,
  children,
  theme,
}: {
  selected: boolean;
  onClick: () => void;
  children: ReactNode;
  theme: TerminalColors;
}) {
  const style: CSSProperties = selected ? { background: theme.selectionBackground, fontWeight: 500 } : {};
  return (
    <button
      type="button"
      className={`bottom-page${selected ? ' bottom-page-selected' : ''}`}
      style={style}
      aria-pressed={selected}
      onClick={onClick}
    >
      {children}
    </button>
  );
}

function AgentView({ monitor, theme }: { monitor: AgentTerminalMonitor; theme: TerminalColors }) {
  return (
    <div className="agent-monitor">
      <div className="agent-monitor-head">
        <Bot size={14} aria-hidden="true" color={theme.cyan || theme.green || theme.foreground} />
        <span>{AGENT_STATUS_TEXT[monitor.status]}</span>
      </div>
      {monitor.command && <div className="agent-monitor-command mono">$ {monitor.command}</div>}
      <pre className="agent-monitor-output mono">
        {monitor.output !== '' ? monitor.output : monitor.command ? '命令暂无输出' : '等待 Agent 终端输出...'}
      </pre>
    </div>
  );
}

/** The bottom panel of a terminal tab: the host's load, a second terminal and the agent terminal. */
export function TerminalBottomPanel({
  connection,
  parentTabId,
  active,
  isEditorActive,
  mobile = false,
  onStateChange,
  onClose,
  theme,
}: Props) {
  const hasHost = !!connection;
  const [page, setPage] = useState<BottomPage>(hasHost ? 'performance' : 'terminal');
  const [subPage, setSubPage] = useState<BottomSubPage>('agent');
  const monitor = useAgentTerminalMonitorStore();
  const report = useRef(onStateChange);
  report.current = onStateChange;

  // An opened file moves the tab's terminal here: show it.
  useEffect(() => {
    if (isEditorActive) {
      setPage('terminal');
      setSubPage('user');
    }
  }, [isEditorActive]);

  // Another tab, or a host appearing or going: back to the first page.
  const first = useRef(true);
  useEffect(() => {
    if (first.current) {
      first.current = false;
      return;
    }
    setPage(hasHost ? 'performance' : 'terminal');
  }, [parentTabId, hasHost]);

  useEffect(() => {
    if (page === 'terminal' && !isEditorActive) setSubPage('agent');
  }, [page, isEditorActive, parentTabId]);

  useEffect(() => {
    report.current?.(page, subPage);
  }, [page, subPage]);

  const busy = agentBusy(monitor);
  const terminalPage = page === 'terminal';
  const userTerminalLive = terminalPage && !isEditorActive;
  const subButtons = (
    <>
      <PageButton selected={subPage === 'user'} onClick={() => setSubPage('user')} theme={theme}>
        用户副终端
      </PageButton>
      <PageButton selected={subPage === 'agent'} onClick={() => setSubPage('agent')} theme={theme}>
        Agent 终端
      </PageButton>
    </>
  );

  return (
    <div
      className={`terminal-bottom-panel${mobile ? ' terminal-bottom-panel-drawer' : ''}`}
      style={{ background: theme.background, color: theme.foreground, borderColor: theme.selectionBackground }}
    >
      <div className="bottom-header" style={{ borderColor: theme.selectionBackground }}>
        {hasHost && (
          <PageButton selected={page === 'performance'} onClick={() => setPage('performance')} theme={theme}>
            <Monitor size={14} aria-hidden="true" />
            性能
          </PageButton>
        )}
        <PageButton selected={terminalPage} onClick={() => setPage('terminal')} theme={theme}>
          <SquareTerminal size={14} aria-hidden="true" />
          终端
        </PageButton>
        {busy && (
          <span className="bottom-busy">
            <Bot size={14} aria-hidden="true" color={theme.cyan || theme.green || theme.foreground} />
            Agent 终端活动中
          </span>
        )}
      </div>
      {mobile && terminalPage && <div className="bottom-subheader">{subButtons}</div>}
      <div className="bottom-body">
        {page === 'performance' && connection && <HostMetricsPanel connection={connection} active={active} theme={theme} />}
        {terminalPage && (
          <div className="bottom-terminal-page">
            <div className="bottom-layers">
              <div className="bottom-layer" style={{ visibility: subPage === 'user' ? 'visible' : 'hidden' }}>
                {userTerminalLive && (
                  <TerminalView
                    connection={connection ?? null}
                    tabId={subTerminalKey(parentTabId)}
                    isSubTerminal
                    visible={active && subPage === 'user'}
                    onClose={onClose}
                  />
                )}
              </div>
              <div className="bottom-layer" style={{ visibility: subPage === 'agent' ? 'visible' : 'hidden' }}>
                <AgentView monitor={monitor} theme={theme} />
              </div>
            </div>
            {!mobile && (
              <div className="bottom-subpages" style={{ borderColor: theme.selectionBackground }}>
                {subButtons}
              </div>
            )}
          </div>
        )}
      </div>
    </div>
  );
}
