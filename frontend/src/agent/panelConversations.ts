import type { StoreApi } from 'zustand/vanilla';
import type { AgentConversation, AgentHistoryState } from './agentHistoryStore';
import { sortByUpdated } from './conversations';
import { makeAgentId } from './ids';

/**
 * The stored conversations as the panel reads and changes them. Every operation names the
 * host whose list it works on: a turn, its results and its follow-ups stay in the
 * conversation that started them whatever tab is shown meanwhile.
 */
export interface PanelConversations {
  list: (hostKey: string) => AgentConversation[];
  find: (id: string | null | undefined, hostKey: string) => AgentConversation | undefined;
  /** One functional update of a host's list, re-sorted newest first. */
  update: (hostKey: string, id: string, change: (conversation: AgentConversation) => AgentConversation) => void;
  add: (hostKey: string, conversation: AgentConversation) => void;
  remove: (hostKey: string, id: string) => void;
  create: (modelId: string | null) => AgentConversation;
}

export function createPanelConversations(history: StoreApi<AgentHistoryState>, now: () => number): PanelConversations {
  const list = (hostKey: string) => history.getState().hostConversations[hostKey] ?? [];
  return {
    list,
    find: (id, hostKey) => (id ? list(hostKey).find((conversation) => conversation.id === id) : undefined),
    update: (hostKey, id, change) =>
      history
        .getState()
        .setConversations(hostKey, (entries) =>
          sortByUpdated(entries.map((conversation) => (conversation.id === id ? change(conversation) : conversation))),
        ),
    add: (hostKey, conversation) => history.getState().addConversation(hostKey, conversation),
    remove: (hostKey, id) => history.getState().removeConversation(hostKey, id),
    create: (modelId) => ({ id: makeAgentId(now()), title: '', modelId, updatedAt: now(), messages: [], agentNotes: [] }),
  };
}
