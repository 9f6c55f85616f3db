import {
  answerItems,
  contextApprovedNote,
  contextDeniedNote,
  contextKey,
  INPUT_DENIED_NOTE,
  inputKey,
  inputSentNote,
  terminalTail,
} from './answerProtocol';
import type { AgentConversation } from './agentHistoryStore';
import { type ContextRequestRecord, type InputRequestRecord, type PanelAccess } from './panelModel';
import { errorText } from '../shell/errorText';

export interface ApprovalQueueDeps extends PanelAccess {
  isDesktop: () => boolean;
  invoke: <T>(cmd: string, args: Record<string, unknown>) => Promise<T>;
  /** The active tab's terminal: its session id and its recent output. */
  getUserTerminal: () => { sessionId?: string; buffer: string };
  /** Sends one note with the conversation's next turn (and keeps it nowhere). */
  oneOffTurn: (record: { hostKey: string; conversationId: string }, note: string) => void;
}

export interface ApprovalQueue {
  /** Records the answer's requests not seen yet as pending: live or stored, they wait for the user. */
  register: (hostKey: string, conversation: AgentConversation) => void;
  approveContext: (key: string) => void;
  denyContext: (key: string) => void;
  approveInput: (key: string) => Promise<void>;
  denyInput: (key: string) => void;
}

/** The requests to read the user's terminal or type into it, each answered once by the user. */
export function createApprovalQueue(deps: ApprovalQueueDeps): ApprovalQueue {
  const { get, set } = deps;
  const registeredContexts = new Set<string>();
  const registeredInputs = new Set<string>();

  const setContextRecord = (key: string, status: ContextRequestRecord['status']) =>
    set((state) => ({
      pendingTerminalContextRequests: {
        ...state.pendingTerminalContextRequests,
        [key]: { ...state.pendingTerminalContextRequests[key], status },
      },
    }));

  const setInputRecord = (key: string, change: Partial<InputRequestRecord>) =>
    set((state) => ({
      pendingUserTerminalInputRequests: {
        ...state.pendingUserTerminalInputRequests,
        [key]: { ...state.pendingUserTerminalInputRequests[key], ...change },
      },
    }));

  return {
    register: (hostKey, conversation) => {
      const contexts: Record<string, ContextRequestRecord> = {};
      const inputs: Record<string, InputRequestRecord> = {};
      for (const message of conversation.messages) {
        if (message.role !== 'assistant') continue;
        const items = answerItems(message.content);
        items.contexts.forEach((request, index) => {
          const key = contextKey(message.id, index, request);
          if (registeredContexts.has(key)) return;
          registeredContexts.add(key);
          contexts[key] = {
            requestKey: key,
            hostKey,
            conversationId: conversation.id,
            messageId: message.id,
            lastLineCount: request.last_n_lines,
            status: 'pending',
          };
        });
        items.inputs.forEach((request, index) => {
          const key = inputKey(message.id, index, request);
          if (registeredInputs.has(key)) return;
          registeredInputs.add(key);
          inputs[key] = {
            requestKey: key,
            hostKey,
            conversationId: conversation.id,
            messageId: message.id,
            text: request.text,
            ...(request.description !== undefined ? { description: request.description } : {}),
            pressEnter: request.press_enter,
            status: 'pending',
          };
        });
      }
      if (Object.keys(contexts).length === 0 && Object.keys(inputs).length === 0) return;
      set((current) => ({
        pendingTerminalContextRequests: { ...current.pendingTerminalContextRequests, ...contexts },
        pendingUserTerminalInputRequests: { ...current.pendingUserTerminalInputRequests, ...inputs },
      }));
    },

    approveContext: (key) => {
      const record = get().pendingTerminalContextRequests[key];
      if (!record || record.status !== 'pending') return;
      setContextRecord(key, 'approved');
      const tail = terminalTail(deps.getUserTerminal().buffer, record.lastLineCount);
      deps.oneOffTurn(record, contextApprovedNote(record.lastLineCount, tail));
    },

    denyContext: (key) => {
      const record = get().pendingTerminalContextRequests[key];
      if (!record || record.status !== 'pending') return;
      setContextRecord(key, 'denied');
      deps.oneOffTurn(record, contextDeniedNote(record.lastLineCount));
    },

    approveInput: async (key) => {
      const record = get().pendingUserTerminalInputRequests[key];
      if (!record || record.status !== 'pending') return;
      if (!deps.isDesktop()) {
        setInputRecord(key, { status: 'error', error: 'User terminal input requires desktop runtime' });
        return;
      }
      const sessionId = deps.getUserTerminal().sessionId;
      if (!sessionId) {
        setInputRecord(key, { status: 'error', error: 'No active user terminal session is available' });
        return;
      }
      try {
        await deps.invoke('write_to_terminal', { sessionId, data: record.pressEnter ? `${record.text}\n` : record.text });
      } catch (error) {
        const text = errorText(error, { fromObjects: true, elseEmpty: true }) || 'failed to send input to user terminal';
        setInputRecord(key, { status: 'error', error: text });
        set({ streamError: text });
        return;
      }
      setInputRecord(key, { status: 'approved' });
      deps.oneOffTurn(record, inputSentNote(record.text, record.pressEnter, record.description));
    },

    denyInput: (key) => {
      const record = get().pendingUserTerminalInputRequests[key];
      if (!record || record.status !== 'pending') return;
      setInputRecord(key, { status: 'denied' });
      deps.oneOffTurn(record, INPUT_DENIED_NOTE);
    },
  };
}
