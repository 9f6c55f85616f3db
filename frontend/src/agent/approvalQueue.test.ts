import { describe, expect, it } from 'vitest';
import { createStore } from 'zustand/vanilla';
import { createApprovalQueue } from './approvalQueue';
import type { AgentPanelState } from './panelModel';

function queue(isDesktop = true) {
  const state = createStore<Partial<AgentPanelState>>()(() => ({
    pendingTerminalContextRequests: {},
    pendingUserTerminalInputRequests: {},
  }));
  const turns: [string, string, string][] = [];
  const typed: unknown[] = [];
  const approvals = createApprovalQueue({
    get: () => state.getState() as AgentPanelState,
    set: (partial) => state.setState(partial as Partial<AgentPanelState>),
    isDesktop: () => isDesktop,
    invoke: async (cmd, args) => void typed.push([cmd, args]) as never,
    getUserTerminal: () => ({ sessionId: 'user-1', buffer: 'a\r\nb\r\nc' }),
    oneOffTurn: (record, note) => turns.push([record.hostKey, record.conversationId, note]),
  });
  const conversation = {
    id: 'c1',
    title: '',
    modelId: null,
    updatedAt: 1,
    agentNotes: [],
    messages: [
      {
        id: 'm1',
        role: 'assistant' as const,
        createdAt: 1,
        content:
          '<vorla-terminal-context>{"last_n_lines":2}</vorla-terminal-context><vorla-user-terminal-input>{"text":"ls","press_enter":false}</vorla-user-terminal-input>',
      },
    ],
  };
  approvals.register('h1', conversation);
  const s = () => state.getState() as AgentPanelState;
  return { approvals, turns, typed, s, conversation };
}

describe('approval queue', () => {
  it('records each request once as pending and answers each once, in its own conversation', async () => {
    const { approvals, turns, typed, s, conversation } = queue();
    approvals.register('h1', conversation);
    const [context] = Object.values(s().pendingTerminalContextRequests);
    const [input] = Object.values(s().pendingUserTerminalInputRequests);
    expect([context.status, input.status]).toEqual(['pending', 'pending']);
    approvals.approveContext(context.requestKey);
    approvals.approveContext(context.requestKey);
    await approvals.approveInput(input.requestKey);
    expect(typed).toEqual([['write_to_terminal', { sessionId: 'user-1', data: 'ls' }]]);
    expect(turns.map(([host, id]) => `${host}/${id}`)).toEqual(['h1/c1', 'h1/c1']);
    expect(turns[0][2]).toContain('latest 2 lines');
    expect(s().pendingUserTerminalInputRequests[input.requestKey].status).toBe('approved');
  });

  it('outside the desktop runtime an input request fails and types nothing', async () => {
    const { approvals, turns, typed, s } = queue(false);
    const [input] = Object.values(s().pendingUserTerminalInputRequests);
    await approvals.approveInput(input.requestKey);
    expect(s().pendingUserTerminalInputRequests[input.requestKey]).toMatchObject({
      status: 'error',
      error: 'User terminal input requires desktop runtime',
    });
    expect([typed, turns]).toEqual([[], []]);
  });
});
