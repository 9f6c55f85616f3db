import { create } from 'zustand';
import { persist, type StateStorage } from 'zustand/middleware';
import { onConnectionRemoved } from '../hosts/connectionStore';
import { isRecord, recordList, typedMembers, withIds, type MemberType } from '../shell/shapes';
import { persistOptions, registerStorageRelief, type LossReporter } from '../shell/storage';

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

const CONVERSATION_MEMBER_TYPES: Readonly<Record<string, MemberType>> = {
  id: 'string',
  title: 'string',
  modelId: 'stringOrNull',
  updatedAt: 'number',
  agentNotes: 'strings',
};

const MESSAGE_MEMBER_TYPES: Readonly<Record<string, MemberType>> = {
  id: 'string',
  role: 'string',
  content: 'string',
  createdAt: 'number',
  reasoningContent: 'string',
};

/**
 * The shape check of loaded conversations: a host entry that is not a list, conversations
 * and messages that are not records or have no id are left out, members of the wrong type
 * read as absent (texts as empty, lists as empty).
 */
export function checkStoredHistory(state: unknown, lost: LossReporter): Pick<AgentHistoryState, 'hostConversations'> {
  const stored = isRecord(state) ? state : {};
  if (!isRecord(state) && state !== undefined && state !== null) lost();
  let map = stored.hostConversations;
  if (map !== undefined && !isRecord(map)) {
    lost();
    map = {};
  }
  const hostConversations: Record<string, AgentConversation[]> = {};
  for (const [hostKey, value] of Object.entries((map ?? {}) as Record<string, unknown>)) {
    hostConversations[hostKey] = withIds(recordList(value, lost), lost).map((record) => {
      const conversation = typedMembers(record, CONVERSATION_MEMBER_TYPES, lost);
      conversation.title ??= '';
      conversation.modelId ??= null;
      conversation.updatedAt ??= 0;
      conversation.agentNotes ??= [];
      conversation.messages = withIds(recordList(conversation.messages, lost), lost).map((item) => {
        const message = typedMembers(item, MESSAGE_MEMBER_TYPES, lost);
        message.content ??= '';
        message.role ??= 'assistant';
        message.createdAt ??= 0;
        return message;
      });
      return conversation as unknown as AgentConversation;
    });
  }
  return { hostConversations };
}

/**
 * Removes the oldest conversations (by `updatedAt`, across all hosts) until about
 * `charsNeeded` characters of stored text are free, at least one; returns how many went.
 */
export function trimOldestConversations(store: AgentHistoryStore, charsNeeded: number): number {
  const all: { hostKey: string; conversation: AgentConversation }[] = [];
  for (const [hostKey, list] of Object.entries(store.getState().hostConversations)) {
    for (const conversation of list) all.push({ hostKey, conversation });
  }
  if (all.length === 0) return 0;
  all.sort((a, b) => a.conversation.updatedAt - b.conversation.updatedAt);
  const doomed = new Set<AgentConversation>();
  let freed = 0;
  for (const { conversation } of all) {
    doomed.add(conversation);
    freed += JSON.stringify(conversation).length + 1;
    if (freed >= charsNeeded) break;
  }
  const next: Record<string, AgentConversation[]> = {};
  for (const [hostKey, list] of Object.entries(store.getState().hostConversations)) {
    next[hostKey] = list.filter((conversation) => !doomed.has(conversation));
  }
  store.setState({ hostConversations: next });
  return doomed.size;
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
        shape: checkStoredHistory,
      }),
    ),
  );
}

export type AgentHistoryStore = ReturnType<typeof createAgentHistoryStore>;

export const useAgentHistoryStore = createAgentHistoryStore();

// Conversations have no limit of their own: when local storage is full they make room for
// the other stores (and for newer conversations), oldest first.
registerStorageRelief((charsNeeded) => trimOldestConversations(useAgentHistoryStore, charsNeeded));

// A removed host takes its conversations with it.
onConnectionRemoved((removed) => useAgentHistoryStore.getState().clearHostConversations(removed.id));
