import { create } from 'zustand';
import { persist, type StateStorage } from 'zustand/middleware';
import { onConnectionRemoved } from '../hosts/connectionStore';
import { persistOptions } from '../shell/storage';

export const AGENT_HISTORY_STORAGE_KEY = 'vorla-agent-history';
export const AGENT_HISTORY_VERSION = 1;
/** Conversations of every local terminal tab. */
export const LOCAL_HOST_KEY = 'local';

export interface AgentMessage {
  id: string;
  role: 'user' | 'assistant';
  content: string;
  createdAt: number;
  reasoningContent?: string;
}

export interface AgentConversation {
  id: string;
  title: string;
  modelId: string | null;
  updatedAt: number;
  messages: AgentMessage[];
  agentNotes: string[];
}

type ListUpdate = AgentConversation[] | ((list: AgentConversation[]) => AgentConversation[]);

export interface AgentHistoryState {
  hostConversations: Record<string, AgentConversation[]>;
  /** Replaces the host's list, or updates it functionally. */
  setConversations: (hostKey: string, list: ListUpdate) => void;
  addConversation: (hostKey: string, conversation: AgentConversation) => void;
  updateConversation: (hostKey: string, id: string, change: (conversation: AgentConversation) => AgentConversation) => void;
  removeConversation: (hostKey: string, id: string) => void;
  clearHostConversations: (hostKey: string) => void;
}

export function createAgentHistoryStore(storage?: StateStorage) {
  return create<AgentHistoryState>()(
    persist(
      (set) => {
        const edit = (hostKey: string, update: (list: AgentConversation[]) => AgentConversation[]) =>
          set((state) => ({
            hostConversations: { ...state.hostConversations, [hostKey]: update(state.hostConversations[hostKey] ?? []) },
          }));
        return {
          hostConversations: {},
          setConversations: (hostKey, list) => edit(hostKey, (current) => (typeof list === 'function' ? list(current) : list)),
          addConversation: (hostKey, conversation) => edit(hostKey, (list) => [conversation, ...list]),
          updateConversation: (hostKey, id, change) =>
            edit(hostKey, (list) => list.map((conversation) => (conversation.id === id ? change(conversation) : conversation))),
          removeConversation: (hostKey, id) => edit(hostKey, (list) => list.filter((conversation) => conversation.id !== id)),
          clearHostConversations: (hostKey) =>
            set((state) => {
              if (!(hostKey in state.hostConversations)) return state;
              const next = { ...state.hostConversations };
              delete next[hostKey];
              return { hostConversations: next };
            }),
        };
      },
      persistOptions<AgentHistoryState, Pick<AgentHistoryState, 'hostConversations'>>({
        name: AGENT_HISTORY_STORAGE_KEY,
        version: AGENT_HISTORY_VERSION,
        storage,
        partialize: (state) => ({ hostConversations: state.hostConversations }),
      }),
    ),
  );
}

export const useAgentHistoryStore = createAgentHistoryStore();

// A removed host takes its conversations with it.
onConnectionRemoved((removed) => useAgentHistoryStore.getState().clearHostConversations(removed.id));
