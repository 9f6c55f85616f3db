import type { StoreApi } from 'zustand/vanilla';
import { t as translateNow } from '../shell/i18n';
import { answerItems, commandFailedNote, commandKey, commandResultNote, passesAutoRun, type CommandProposal } from './answerProtocol';
import type { AgentConversation, AgentHistoryState, AgentMessage } from './agentHistoryStore';
import type { AgentTerminal } from './agentTerminal';
import type { ApprovalQueue } from './approvalQueue';
import { conversationTitle, isBlankMessage, sortByUpdated } from './conversations';
import { readApiKey } from './customModels';
import { makeAgentId } from './ids';
import { usableCustomConfigs } from './modelList';
import { customModelDescriptorId, isCustomModel, type AgentChatRequest, type AiModel, type AiStreamEvent } from './models';
import type { PanelConversations } from './panelConversations';
import {
  AUTO_TURN_LIMIT,
  hostKeyOf,
  type AgentPanelDeps,
  type CommandRun,
  type PanelAccess,
  type PanelContext,
  type TurnRequest,
} from './panelModel';
import { consumeCloudStream, streamCustomModel } from './providers';
import { buildRequestMessages, buildSystemPrompt, displayNameOf } from './systemPrompt';
import { errorText } from '../shell/errorText';

function isAbort(error: unknown, signal: AbortSignal): boolean {
  return signal.aborted || (error instanceof DOMException && error.name === 'AbortError');
}

export interface TurnEngineDeps extends PanelAccess {
  deps: AgentPanelDeps;
  history: StoreApi<AgentHistoryState>;
  conversations: PanelConversations;
  terminal: AgentTerminal;
  approvals: () => ApprovalQueue;
  isDesktop: () => boolean;
  isDisposed: () => boolean;
}

export interface TurnEngine {
  startTurn: (turn: TurnRequest) => Promise<void>;
  /** Runs a proposal in the agent terminal; the last run of a conversation to end asks the model once. */
  executeCommand: (conversationId: string, runKey: string, proposal: CommandProposal, auto: boolean) => Promise<void>;
  /** Acts on the answer blocks of the active conversation that have not been acted on. */
  registerItems: () => void;
  oneOffTurn: (record: { hostKey: string; conversationId: string }, note: string) => void;
  /** A new user message starts its count of automatic turns again. */
  resetAutoTurns: (conversationId: string) => void;
  stop: () => void;
  isLive: (messageId: string) => boolean;
  usableCustom: () => ReturnType<typeof usableCustomConfigs>;
}

/** The turns: streaming an answer, running its proposals, and the follow-up turns they bring. */
export function createTurnEngine(engine: TurnEngineDeps): TurnEngine {
  const { get, set, deps, conversations, terminal, approvals } = engine;
  const now = deps.now ?? Date.now;
  const tr = deps.translate ?? translateNow;
  const getApiKey = deps.readApiKey ?? readApiKey;
  const hostKey = () => hostKeyOf(get().context);
  const usableCustom = () => (engine.isDesktop() ? usableCustomConfigs(deps.getCustomModels()) : []);
  let abort: AbortController | null = null;
  const autoRunKeys = new Set<string>();
  // Answers written by this panel; answers loaded from storage are never acted on.
  const liveMessageIds = new Set<string>();
  const autoTurns = new Map<string, number>();
  // Runs of one conversation in flight: the last to end asks the model once.
  const batches = new Map<string, { inFlight: number; auto: boolean }>();
  const disposedNow = () => engine.isDisposed();

  const setRun = (key: string, run: CommandRun) => set((state) => ({ commandRuns: { ...state.commandRuns, [key]: run } }));

  async function streamModel(model: AiModel, request: AgentChatRequest, onEvent: (event: AiStreamEvent) => void, signal: AbortSignal) {
    if (isCustomModel(model)) {
      const config = usableCustom().find((entry) => customModelDescriptorId(entry) === model.id);
      if (!config) throw new Error(tr('ai.errors.customApiIncomplete'));
      const apiKey = await getApiKey(config);
      // Only the endpoint's own key goes to a custom address, never the account's token.
      await streamCustomModel(
        { model, config, apiKey: apiKey ?? '', request, onEvent, signal, fetchImpl: deps.fetchImpl },
        tr('ai.errors.customApiIncomplete'),
      );
      return;
    }
    const token = deps.getAuth().accessToken;
    if (!token) throw new Error(tr('ai.errors.authRequired'));
    const response = await deps.cloud.chatStream(token, request, signal);
    await consumeCloudStream(response, onEvent, signal);
  }

  async function startTurn(turn: TurnRequest): Promise<void> {
    if (disposedNow()) return;
    const state = get();
    const modelId = turn.modelId || state.selectedModelId;
    const auth = deps.getAuth();
    if (!auth.accessToken && usableCustom().length === 0) {
      set({ streamError: tr('ai.errors.authRequired') });
      return;
    }
    if (!modelId) {
      set({ streamError: tr('ai.errors.noModelAvailable') });
      return;
    }
    const model = state.models.find((entry) => entry.id === modelId) ?? state.models.find((entry) => entry.id === state.selectedModelId);
    if (!model) {
      set({ streamError: tr('ai.errors.noModelAvailable') });
      return;
    }
    const key = turn.hostKey ?? hostKey();
    const context = turn.context ?? state.context;
    if (turn.prepared && !conversations.find(turn.prepared.id, key)) {
      conversations.add(key, turn.prepared);
      set({ activeConversationId: turn.prepared.id });
    }
    const conversation = conversations.find(turn.conversationId, key) ?? turn.prepared;
    if (!conversation) return;
    const assistant: AgentMessage = { id: makeAgentId(now()), role: 'assistant', content: '', createdAt: now() };
    liveMessageIds.add(assistant.id);
    const history = [...conversation.messages, ...(turn.userMessage ? [turn.userMessage] : [])];
    set({ isSending: true, streamError: null, streamingMessageId: assistant.id });
    const notes = turn.replacementNotes ?? conversation.agentNotes;
    const newChat = tr('ai.newChat');
    const stamp = now();
    engine.history.getState().setConversations(key, (list) => {
      const base = list.find((entry) => entry.id === conversation.id) ?? conversation;
      const updated: AgentConversation = {
        ...base,
        messages: [...history, assistant],
        modelId,
        updatedAt: stamp,
        title: conversationTitle(history, newChat),
        agentNotes: notes,
      };
      // Added first when it is missing from the list; the sort keeps the newest first.
      return sortByUpdated([updated, ...list.filter((entry) => entry.id !== conversation.id)]);
    });
    const controller = new AbortController();
    abort = controller;
    const messages = buildRequestMessages(
      buildSystemPrompt({
        language: deps.getLanguage(),
        displayName: displayNameOf(auth.user),
        host: context.sessionType === 'ssh' ? context.host : undefined,
        tabTitle: context.tabTitle,
        now: new Date(now()),
        timeZone: deps.timeZone,
      }),
      turn.oneOffNotes ?? [],
      notes,
      history,
    );
    const request: AgentChatRequest = {
      model_id: modelId,
      messages,
      ...(model.max_output_tokens ? { max_output_tokens: model.max_output_tokens } : {}),
    };
    const editAssistant = (change: (message: AgentMessage) => AgentMessage) =>
      conversations.update(key, conversation.id, (entry) => ({
        ...entry,
        updatedAt: now(),
        messages: entry.messages.map((message) => (message.id === assistant.id ? change(message) : message)),
      }));
    const dropIfBlank = () =>
      conversations.update(key, conversation.id, (entry) => {
        const messagesLeft = entry.messages.filter((message) => message.id !== assistant.id || !isBlankMessage(message));
        return { ...entry, messages: messagesLeft, title: conversationTitle(messagesLeft, newChat), updatedAt: now() };
      });
    try {
      await streamModel(
        model,
        request,
        (event) => {
          if (event.type === 'reasoning') {
            editAssistant((message) => ({ ...message, reasoningContent: (message.reasoningContent ?? '') + event.reasoning_text }));
          } else if (event.type === 'delta') {
            editAssistant((message) => ({ ...message, content: message.content + event.text }));
          } else if (event.type === 'error') {
            set({ streamError: event.text || tr('ai.errors.streamFailed') });
          }
        },
        controller.signal,
      );
      dropIfBlank();
    } catch (error) {
      const text = isAbort(error, controller.signal)
        ? tr('ai.stopped')
        : errorText(error, { fromObjects: true, elseEmpty: true }) || tr('ai.errors.streamFailed');
      set({ streamError: text });
      dropIfBlank();
    } finally {
      if (abort === controller) {
        abort = null;
        set({ isSending: false, streamingMessageId: null });
      }
    }
    // Commands run in the agent terminal of the host shown now: a turn of another host's
    // conversation leaves its proposals until that host is shown again.
    if (!disposedNow() && key === hostKey()) get().registerItems();
  }

  const runResultTurn = (key: string, context: PanelContext, conversationId: string, notes: string[], auto: boolean) => {
    const conversation = conversations.find(conversationId, key);
    if (!conversation) return;
    if (auto) {
      const count = autoTurns.get(conversationId) ?? 0;
      if (count >= AUTO_TURN_LIMIT) {
        set({ streamError: tr('ai.errors.autoTurnLimit', { count: AUTO_TURN_LIMIT }) });
        return;
      }
      autoTurns.set(conversationId, count + 1);
    }
    void startTurn({
      conversationId,
      hostKey: key,
      context,
      modelId: conversation.modelId || get().selectedModelId,
      replacementNotes: notes,
    });
  };

  async function executeCommand(conversationId: string, runKey: string, proposal: CommandProposal, auto: boolean) {
    if (get().isSending || disposedNow()) return;
    const key = hostKey();
    const context = get().context;
    const batchKey = `${key}\n${conversationId}`;
    const batch = batches.get(batchKey) ?? { inFlight: 0, auto: true };
    batch.inFlight += 1;
    batch.auto &&= auto;
    batches.set(batchKey, batch);
    setRun(runKey, { status: 'running', output: '' });
    let note: string;
    try {
      const result = await terminal.run(proposal.command, makeAgentId(now()));
      setRun(runKey, { status: 'done', output: result.output, exitCode: result.exitCode });
      note = commandResultNote(proposal.command, result.exitCode, result.output, proposal.description);
    } catch (error) {
      const text = errorText(error, { fromObjects: true, elseEmpty: true }) || 'agent command failed';
      setRun(runKey, { status: 'error', output: '', error: text });
      if (!disposedNow()) set({ streamError: text });
      note = commandFailedNote(proposal.command, text, proposal.description);
    }
    conversations.update(key, conversationId, (entry) => ({ ...entry, agentNotes: [...entry.agentNotes, note], updatedAt: now() }));
    batch.inFlight -= 1;
    if (batch.inFlight > 0) return;
    // Every run of the conversation has ended: their results (a failure included) go to the
    // model once, in one turn.
    batches.delete(batchKey);
    const conversation = conversations.find(conversationId, key);
    if (!conversation || disposedNow()) return;
    runResultTurn(key, context, conversationId, conversation.agentNotes, batch.auto);
  }

  function registerItems() {
    const state = get();
    if (state.isSending || disposedNow()) return;
    const key = hostKey();
    const conversation = conversations.find(state.activeConversationId, key);
    if (!conversation) return;
    // Requests of a stored answer wait for the user like live ones; only live answers'
    // commands run unasked.
    approvals().register(key, conversation);
    const toRun: [string, CommandProposal][] = [];
    for (const message of conversation.messages) {
      if (message.role !== 'assistant' || !liveMessageIds.has(message.id)) continue;
      answerItems(message.content).commands.forEach((proposal, index) => {
        const runKey = commandKey(message.id, index, proposal);
        if (!passesAutoRun(proposal) || state.commandRuns[runKey] || autoRunKeys.has(runKey)) return;
        autoRunKeys.add(runKey);
        toRun.push([runKey, proposal]);
      });
    }
    for (const [runKey, proposal] of toRun) void executeCommand(conversation.id, runKey, proposal, true);
  }

  const oneOffTurn = (record: { hostKey: string; conversationId: string }, note: string) => {
    const conversation = conversations.find(record.conversationId, record.hostKey);
    if (!conversation) return;
    void startTurn({
      conversationId: record.conversationId,
      hostKey: record.hostKey,
      modelId: conversation.modelId || get().selectedModelId,
      oneOffNotes: [note],
    });
  };

  return {
    startTurn,
    executeCommand,
    registerItems,
    oneOffTurn,
    resetAutoTurns: (conversationId) => void autoTurns.set(conversationId, 0),
    stop: () => abort?.abort(),
    isLive: (messageId) => liveMessageIds.has(messageId),
    usableCustom,
  };
}
