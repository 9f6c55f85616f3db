import { act, fireEvent, render, screen } from '@testing-library/react';
import { beforeEach, describe, expect, it } from 'vitest';
import { useAgentTerminalMonitorStore } from './agentTerminalMonitorStore';
import { installFakeBridge, type FakeBridge } from '../test/fakeBridge';
import { resetStores } from '../test/stores';
import { barHeight, primaryNetwork, pushHistory } from './HostMetricsPanel';
import { TerminalBottomPanel, type BottomPage, type BottomSubPage } from './TerminalBottomPanel';
import { findTerminalTheme } from './themes';
import { testHost } from '../test/hosts';

const theme = findTerminalTheme('vorla-dark').theme;
const host = testHost();

let bridge: FakeBridge;
let reports: [BottomPage, BottomSubPage][];

function panel(props: Partial<Parameters<typeof TerminalBottomPanel>[0]> = {}) {
  return (
    <TerminalBottomPanel
      connection={host}
      parentTabId="tab-1"
      active
      isEditorActive={false}
      theme={theme}
      onStateChange={(page, subPage) => reports.push([page, subPage])}
      {...props}
    />
  );
}

const starts = () => bridge.calls.filter((call) => call.cmd.startsWith('start_')).length;

beforeEach(() => {
  resetStores();
  useAgentTerminalMonitorStore.setState({ status: 'idle', command: null, output: '' });
  bridge = installFakeBridge();
  bridge.on('start_ssh_terminal', () => `term-${starts()}`);
  reports = [];
});

describe('TerminalBottomPanel', () => {
  it('a local tab offers only the terminal page and opens on the agent view', () => {
    render(panel({ connection: null }));
    expect(screen.queryByRole('button', { name: /性能/ })).toBeNull();
    expect(screen.getByRole('button', { name: /^终端$/, pressed: true })).toBeInTheDocument();
    expect(screen.getByText('等待 Agent 终端输出...')).toBeVisible();
    expect(reports.at(-1)).toEqual(['terminal', 'agent']);
  });

  it('a host tab opens on performance; the terminal page shows the agent view, and the user sub-terminal starts a second session', async () => {
    render(panel());
    expect(reports.at(-1)).toEqual(['performance', 'agent']);
    await act(async () => {});
    expect(starts()).toBe(1); // the metrics probe
    fireEvent.click(screen.getByRole('button', { name: /^终端$/ }));
    expect(reports.at(-1)).toEqual(['terminal', 'agent']);
    expect(bridge.calls.at(-1)).toEqual({ cmd: 'stop_local_terminal', args: { sessionId: 'term-1' } });
    fireEvent.click(screen.getByRole('button', { name: '用户副终端' }));
    expect(reports.at(-1)).toEqual(['terminal', 'user']);
    await act(async () => {
      await new Promise((resolve) => setTimeout(resolve, 10));
    });
    expect(bridge.calls.filter((call) => call.cmd === 'start_ssh_terminal')).toHaveLength(2);
  });

  it('an open editor switches to the user sub-terminal; closing it brings back the agent view', () => {
    const view = render(panel({ connection: null }));
    view.rerender(panel({ connection: null, isEditorActive: true }));
    expect(reports.at(-1)).toEqual(['terminal', 'user']);
    view.rerender(panel({ connection: null, isEditorActive: false }));
    expect(reports.at(-1)).toEqual(['terminal', 'agent']);
  });

  it('shows the agent terminal and its busy mark while it has a command or output', () => {
    render(panel({ connection: null }));
    expect(screen.queryByText('Agent 终端活动中')).toBeNull();
    act(() => useAgentTerminalMonitorStore.getState().setMonitor({ status: 'ready', command: 'df -h', output: '' }));
    expect(screen.getByText('Agent 终端活动中')).toBeInTheDocument();
    expect(screen.getByText('Agent 终端已就绪')).toBeInTheDocument();
    expect(screen.getByText('$ df -h')).toBeInTheDocument();
    expect(screen.getByText('命令暂无输出')).toBeInTheDocument();
    act(() => useAgentTerminalMonitorStore.getState().setMonitor({ status: 'idle', command: null, output: 'Filesystem 1K' }));
    expect(screen.getByText('Agent 终端活动中')).toBeInTheDocument();
    expect(screen.getByText('Filesystem 1K')).toBeInTheDocument();
  });
});

describe('metrics panel rules', () => {
  it('history drops the oldest value, bars keep between 2 and 100, traffic prefers en/eth', () => {
    expect(pushHistory([1, 2, 3], null)).toEqual([2, 3, 0]);
    expect([0, 1, 50, 150].map(barHeight)).toEqual([2, 2, 50, 100]);
    const nets = [
      { name: 'lo', bytesRecv: 1, bytesSent: 1 },
      { name: 'eth0', bytesRecv: 2, bytesSent: 2 },
    ];
    expect(primaryNetwork(nets)?.name).toBe('eth0');
    expect(primaryNetwork(nets.slice(0, 1))?.name).toBe('lo');
    expect(primaryNetwork([])).toBeUndefined();
  });
});
