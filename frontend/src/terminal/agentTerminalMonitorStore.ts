import { create } from 'zustand';

export type AgentSessionStatus = 'idle' | 'starting' | 'ready' | 'failed';

export interface AgentTerminalMonitor {
  status: AgentSessionStatus;
  command: string | null;
  output: string;
}

/** The agent terminal as the bottom panel shows it; the agent panel keeps it current. */
export interface AgentTerminalMonitorState extends AgentTerminalMonitor {
  setMonitor: (monitor: AgentTerminalMonitor) => void;
}

export function createAgentTerminalMonitorStore() {
  return create<AgentTerminalMonitorState>()((set) => ({
    status: 'idle',
    command: null,
    output: '',
    setMonitor: ({ status, command, output }) => set({ status, command, output }),
  }));
}

export const useAgentTerminalMonitorStore = createAgentTerminalMonitorStore();
