import { createStore, type StoreApi } from 'zustand/vanilla';
import { invoke as bridgeInvoke, isDesktop as bridgeIsDesktop } from '../shell/bridge';
import { t as translateNow } from '../shell/i18n';
import type { CustomModelConfig } from '../shell/settingsStore';
import {
  answerItems,
  commandKey,
  commandFailedNote,
  commandResultNote,
  contextApprovedNote,
  contextDeniedNote,
  contextKey,
  INPUT_DENIED_NOTE,
  inputKey,
  inputSentNote,
  passesAutoRun,
  terminalTail,
  type CommandProposal,
} from './answerProtocol';
import { LOCAL_HOST_KEY, type AgentConversation, type AgentHistoryState, type AgentMessage } from './agentHistoryStore';
import { AgentTerminal, type AgentHost, type AgentTerminalDeps } from './agentTerminal';
import type { AgentSessionStatus } from './agentTerminalMonitorStore';
import { conversationTitle, isBlankMessage, sortByUpdated } from './conversations';
import { readApiKey } from './customModels';
import { makeAgentId } from './ids';
import { loadModelList, usableCustomConfigs, type FetchCloudModels } from './modelList';
import { customModelDescriptorId, isCustomModel, type AgentChatRequest, type AiModel, type AiStreamEvent } from './models';
import { consumeCloudStream, streamCustomModel } from './providers';
import { buildRequestMessages, buildSystemPrompt, displayNameOf, type PromptHost } from './systemPrompt';

/** Automatic turns (results of commands that ran unasked) allowed per user message. */
export const AUTO_TURN_LIMIT = 20;

export interface AgentUser {
  id?: string;
  username?: string | null;
  email?: string | null;
  picture?: string | null;
}

export interface PanelContext {
  sessionType: 'ssh' | 'local';
  tabTitle: string;
  tabId: string;
  host?: AgentHost & PromptHost;
}

export interface CommandRun {
  status: 'running' | 'done' | 'error';
  output: string;
  exitCode?: number;
  error?: string;
}

export interface ContextRequestRecord {
  requestKey: string;
  /** The host the conversation belongs to. */
  hostKey: string;
  conversationId: string;
  messageId: string;
  lastLineCount: number;
  status: 'pending' | 'approved' | 'denied';
}

export interface InputRequestRecord {
  requestKey: string;
  hostKey: string;
  conversationId: string;
  messageId: string;
  text: string;
  description?: string;
  pressEnter: boolean;
  status: 'pending' | 'approved' | 'denied' | 'error';
  error?: string;
}

export interface AgentPanelState {
  context: PanelContext;
  models: AiModel[];
  selectedModelId: string;
  isLoadingModels: boolean;
  modelsError: string | null;
  activeConversationId: string | null;
  draft: string;
  isSending: boolean;
  /** Id of the assistant message the running turn writes. */
  streamingMessageId: string | null;
  streamError: string | null;
  commandRuns: Record<string, CommandRun>;
  pendingTerminalContextRequests: Record<string, ContextRequestRecord>;
  pendingUserTerminalInputRequests: Record<string, InputRequestRecord>;
  agentSessionStatus: AgentSessionStatus;
  agentTerminalOutput: string;
  agentTerminalCommand: string | null;

  setContext: (context: PanelContext) => void;
  loadModels: () => Promise<void>;
  setSelectedModelId: (id: string) => void;
  setDraft: (draft: string) => void;
  setActiveConversationId: (id: string | null) => void;
  handleNewConversation: () => void;
  handleDeleteConversation: (id: string) => void;
  handleSend: () => void;
  handleStopStreaming: () => void;
  startTurn: (turn: TurnRequest) => Promise<void>;
  executeAgentCommand: (conversationId: string, key: string, proposal: CommandProposal) => Promise<void>;
  approveTerminalContextRequest: (key: string) => void;
  denyTerminalContextRequest: (key: string) => void;
  approveUserTerminalInputRequest: (key: string) => Promise<void>;
  denyUserTerminalInputRequest: (key: string) => void;
  /** Acts on the answer blocks of the active conversation that have not been acted on. */
  registerItems: () => void;
  /** True for answers written while this panel exists (only those are acted on unasked). */
  isLiveMessage: (id: string) => boolean;
  dispose: () => void;
}

export interface TurnRequest {
  conversationId: string;
  /** The conversation's host and the context its turn was asked in; the current ones when absent. */
  hostKey?: string;
  context?: PanelContext;
  modelId?: string | null;
  replacementNotes?: string[];
  oneOffNotes?: string[];
  userMessage?: AgentMessage;
  prepared?: AgentConversation;
}

export interface CloudChat {
  fetchModels: FetchCloudModels;
  /** The raw streamed answer of the chat endpoint (renewal on 401 included). */
  chatStream: (accessToken: string, request: AgentChatRequest, signal: AbortSignal) => Promise<Response>;
}

export interface AgentPanelDeps {
  history: StoreApi<AgentHistoryState>;
  cloud: CloudChat;
  getAuth: () => { accessToken: string | null; user: AgentUser | null };
  getCustomModels: () => CustomModelConfig[];
  getLanguage: () => string;
  /** The active tab's terminal: its session id and its recent output. */
  getUserTerminal: () => { sessionId?: string; buffer: string };
  onMonitor?: (view: { status: AgentSessionStatus; command: string | null; output: string }) => void;
  terminal?: AgentTerminalDeps;
  isDesktop?: () => boolean;
  invoke?: <T>(cmd: string, args: Record<string, unknown>) => Promise<T>;
  readApiKey?: (config: CustomModelConfig) => Promise<string>;
  fetchImpl?: typeof fetch;
  now?: () => number;
  timeZone?: string;
  translate?: typeof translateNow;
}

export function hostKeyOf(context: PanelContext): string {
  return context.sessionType === 'ssh' && context.host ? context.host.id : LOCAL_HOST_KEY;
}

function failureMessage(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  if (error !== null && typeof error === 'object' && 'message' in error) return String((error as { message: unknown }).message);
  return '';
}

function isAbort(error: unknown, signal: AbortSignal): boolean {
  return signal.aborted || (error instanceof DOMException && error.name === 'AbortError');
}

export type AgentPanelStore = StoreApi<AgentPanelState>;

export function createAgentPanelStore(initialContext: PanelContext, deps: AgentPanelDeps): AgentPanelStore {
  const isDesktop = deps.isDesktop ?? bridgeIsDesktop;
  const invoke = deps.invoke ?? bridgeInvoke;
  const now = deps.now ?? Date.now;
  const tr = deps.translate ?? translateNow;
  const getApiKey = deps.readApiKey ?? readApiKey;

  // Panel-lifetime bookkeeping that views never read.
  let abort: AbortController | null = null;
  let loadGeneration = 0;
  let disposed = false;
  const autoRunKeys = new Set<string>();
  const registeredContexts = new Set<string>();
  const registeredInputs = new Set<string>();
  // Answers written by this panel; answers loaded from storage are never acted on.
  const liveMessageIds = new Set<string>();
  const autoTurns = new Map<string, number>();
  // Runs of one conversation in flight: the last to end asks the model once.
  const batches = new Map<string, { inFlight: number; auto: boolean }>();

  let store: AgentPanelStore;
  const get = () => store.getState();
  const set = (partial: Partial<AgentPanelState> | ((state: AgentPanelState) => Partial<AgentPanelState>)) =>
    store.setState(partial as Partial<AgentPanelState>);

  const terminal = new AgentTerminal(
    { sessionType: initialContext.sessionType, host: initialContext.host },
    {
      ...deps.terminal,
      onChange: (view) => {
        set({ agentSessionStatus: view.status, agentTerminalCommand: view.command, agentTerminalOutput: view.output });
        deps.onMonitor?.(view);
      },
    },
  );

  const hostKey = () => hostKeyOf(get().context);
  const hostList = (key = hostKey()) => deps.history.getState().hostConversations[key] ?? [];
  // A conversation is found in its own host's list: a turn, its results and its follow-ups
  // stay there whatever tab is shown meanwhile.
  const findConversation = (id: string | null | undefined, key = hostKey()) =>
    id ? hostList(key).find((conversation) => conversation.id === id) : undefined;

  /** One functional update of a host's list, re-sorted newest first. */
  const updateConversation = (key: string, id: string, change: (conversation: AgentConversation) => AgentConversation) =>
    deps.history
      .getState()
      .setConversations(key, (list) =>
        sortByUpdated(list.map((conversation) => (conversation.id === id ? change(conversation) : conversation))),
      );

  const usableCustom = () => (isDesktop() ? usableCustomConfigs(deps.getCustomModels()) : []);

  const newConversation = (modelId: string | null): AgentConversation => ({
    id: makeAgentId(now()),
    title: '',
    modelId,
    updatedAt: now(),
    messages: [],
    agentNotes: [],
  });

  const setRun = (key: string, run: CommandRun) =>
    set((state) => ({ commandRuns: { ...state.commandRuns, [key]: run } }));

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
    if (disposed) return;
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
    if (turn.prepared && !findConversation(turn.prepared.id, key)) {
      deps.history.getState().addConversation(key, turn.prepared);
      set({ activeConversationId: turn.prepared.id });
    }
    const conversation = findConversation(turn.conversationId, key) ?? turn.prepared;
    if (!conversation) return;
    const assistant: AgentMessage = { id: makeAgentId(now()), role: 'assistant', content: '', createdAt: now() };
    liveMessageIds.add(assistant.id);
    const history = [...conversation.messages, ...(turn.userMessage ? [turn.userMessage] : [])];
    set({ isSending: true, streamError: null, streamingMessageId: assistant.id });
    const notes = turn.replacementNotes ?? conversation.agentNotes;
    const newChat = tr('ai.newChat');
    const stamp = now();
    deps.history.getState().setConversations(key, (list) => {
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
      updateConversation(key, conversation.id, (entry) => ({
        ...entry,
        updatedAt: now(),
        messages: entry.messages.map((message) => (message.id === assistant.id ? change(message) : message)),
      }));
    const dropIfBlank = () =>
      updateConversation(key, conversation.id, (entry) => {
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
      const text = isAbort(error, controller.signal) ? tr('ai.stopped') : failureMessage(error) || tr('ai.errors.streamFailed');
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
    if (!disposed && key === hostKey()) get().registerItems();
  }

  const runResultTurn = (key: string, context: PanelContext, conversationId: string, notes: string[], auto: boolean) => {
    const conversation = findConversation(conversationId, key);
    if (!conversation) return;
    if (auto) {
      const count = autoTurns.get(conversationId) ?? 0;
      if (count >= AUTO_TURN_LIMIT) {
        set({ streamError: tr('ai.errors.autoTurnLimit', { count: AUTO_TURN_LIMIT }) });
        return;
      }
      autoTurns.set(conversationId, count + 1);
    }
    void startTurn({ conversationId, hostKey: key, context, modelId: conversation.modelId || get().selectedModelId, replacementNotes: notes });
  };

  async function executeCommand(conversationId: string, runKey: string, proposal: CommandProposal, auto: boolean) {
    if (get().isSending || disposed) return;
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
      const text = failureMessage(error) || 'agent command failed';
      setRun(runKey, { status: 'error', output: '', error: text });
      if (!disposed) set({ streamError: text });
      note = commandFailedNote(proposal.command, text, proposal.description);
    }
    updateConversation(key, conversationId, (entry) => ({ ...entry, agentNotes: [...entry.agentNotes, note], updatedAt: now() }));
    batch.inFlight -= 1;
    if (batch.inFlight > 0) return;
    // Every run of the conversation has ended: their results (a failure included) go to the
    // model once, in one turn.
    batches.delete(batchKey);
    const conversation = findConversation(conversationId, key);
    if (!conversation || disposed) return;
    runResultTurn(key, context, conversationId, conversation.agentNotes, batch.auto);
  }

  function registerItems() {
    const state = get();
    if (state.isSending || disposed) return;
    const conversation = findConversation(state.activeConversationId);
    if (!conversation) return;
    const contexts: Record<string, ContextRequestRecord> = {};
    const inputs: Record<string, InputRequestRecord> = {};
    const toRun: [string, CommandProposal][] = [];
    for (const message of conversation.messages) {
      if (message.role !== 'assistant') continue;
      // Requests of a stored answer wait for the user like live ones; only live answers'
      // commands run unasked.
      const live = liveMessageIds.has(message.id);
      const items = answerItems(message.content);
      items.commands.forEach((proposal, index) => {
        if (!live) return;
        const key = commandKey(message.id, index, proposal);
        if (!passesAutoRun(proposal) || state.commandRuns[key] || autoRunKeys.has(key)) return;
        autoRunKeys.add(key);
        toRun.push([key, proposal]);
      });
      items.contexts.forEach((request, index) => {
        const key = contextKey(message.id, index, request);
        if (registeredContexts.has(key)) return;
        registeredContexts.add(key);
        contexts[key] = {
          requestKey: key,
          hostKey: hostKey(),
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
          hostKey: hostKey(),
          conversationId: conversation.id,
          messageId: message.id,
          text: request.text,
          ...(request.description !== undefined ? { description: request.description } : {}),
          pressEnter: request.press_enter,
          status: 'pending',
        };
      });
    }
    if (Object.keys(contexts).length > 0 || Object.keys(inputs).length > 0) {
      set((current) => ({
        pendingTerminalContextRequests: { ...current.pendingTerminalContextRequests, ...contexts },
        pendingUserTerminalInputRequests: { ...current.pendingUserTerminalInputRequests, ...inputs },
      }));
    }
    for (const [key, proposal] of toRun) void executeCommand(conversation.id, key, proposal, true);
  }

  const oneOffTurn = (record: { hostKey: string; conversationId: string }, note: string) => {
    const conversation = findConversation(record.conversationId, record.hostKey);
    if (!conversation) return;
    void startTurn({
      conversationId: record.conversationId,
      hostKey: record.hostKey,
      modelId: conversation.modelId || get().selectedModelId,
      oneOffNotes: [note],
    });
  };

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

  store = createStore<AgentPanelState>()(() => ({
    context: initialContext,
    models: [],
    selectedModelId: '',
    isLoadingModels: false,
    modelsError: null,
    activeConversationId: null,
    draft: '',
    isSending: false,
    streamingMessageId: null,
    streamError: null,
    commandRuns: {},
    pendingTerminalContextRequests: {},
    pendingUserTerminalInputRequests: {},
    agentSessionStatus: 'idle',
    agentTerminalOutput: '',
    agentTerminalCommand: null,

    setContext: (context) => {
      set({ context });
      terminal.setContext({ sessionType: context.sessionType, host: context.host });
      get().registerItems();
    },

    loadModels: async () => {
      const generation = ++loadGeneration;
      const auth = deps.getAuth();
      const custom = usableCustom();
      if (!auth.accessToken && custom.length === 0) {
        set({ models: [], selectedModelId: '', modelsError: null, isLoadingModels: false });
        return;
      }
      set({ isLoadingModels: true });
      const result = await loadModelList({
        accessToken: auth.accessToken,
        customConfigs: custom,
        selectedModelId: get().selectedModelId,
        fetchCloudModels: deps.cloud.fetchModels,
        texts: {
          authRequired: tr('ai.errors.authRequired'),
          loadModelsFailed: tr('ai.errors.loadModelsFailed'),
          modelUnavailable: tr('ai.modelUnavailable'),
        },
      });
      if (generation !== loadGeneration || disposed) return;
      set({ models: result.models, selectedModelId: result.selectedModelId, modelsError: result.error, isLoadingModels: false });
    },

    setSelectedModelId: (selectedModelId) => set({ selectedModelId }),
    setDraft: (draft) => set({ draft }),

    setActiveConversationId: (activeConversationId) => {
      set({ activeConversationId });
      get().registerItems();
    },

    handleNewConversation: () => {
      const state = get();
      const first = hostList()[0];
      if (first && first.messages.length === 0) {
        set({ activeConversationId: first.id, streamError: null });
        return;
      }
      const conversation = newConversation(state.selectedModelId || state.models[0]?.id || null);
      deps.history.getState().addConversation(hostKey(), conversation);
      set({ activeConversationId: conversation.id, streamError: null });
    },

    handleDeleteConversation: (id) => {
      deps.history.getState().removeConversation(hostKey(), id);
      if (get().activeConversationId === id) set({ activeConversationId: null });
    },

    handleSend: () => {
      const state = get();
      const text = state.draft.trim();
      if (text === '' || state.isSending) return;
      const active = findConversation(state.activeConversationId);
      const prepared = active ? undefined : newConversation(state.selectedModelId || null);
      const conversationId = active?.id ?? prepared!.id;
      const userMessage: AgentMessage = { id: makeAgentId(now()), role: 'user', content: text, createdAt: now() };
      set({ draft: '' });
      autoTurns.set(conversationId, 0);
      void startTurn({ conversationId, modelId: state.selectedModelId, userMessage, prepared });
    },

    handleStopStreaming: () => abort?.abort(),

    startTurn,

    executeAgentCommand: (conversationId, key, proposal) => executeCommand(conversationId, key, proposal, false),

    approveTerminalContextRequest: (key) => {
      const record = get().pendingTerminalContextRequests[key];
      if (!record || record.status !== 'pending') return;
      setContextRecord(key, 'approved');
      const tail = terminalTail(deps.getUserTerminal().buffer, record.lastLineCount);
      oneOffTurn(record, contextApprovedNote(record.lastLineCount, tail));
    },

    denyTerminalContextRequest: (key) => {
      const record = get().pendingTerminalContextRequests[key];
      if (!record || record.status !== 'pending') return;
      setContextRecord(key, 'denied');
      oneOffTurn(record, contextDeniedNote(record.lastLineCount));
    },

    approveUserTerminalInputRequest: async (key) => {
      const record = get().pendingUserTerminalInputRequests[key];
      if (!record || record.status !== 'pending') return;
      if (!isDesktop()) {
        setInputRecord(key, { status: 'error', error: 'User terminal input requires desktop runtime' });
        return;
      }
      const sessionId = deps.getUserTerminal().sessionId;
      if (!sessionId) {
        setInputRecord(key, { status: 'error', error: 'No active user terminal session is available' });
        return;
      }
      try {
        await invoke('write_to_terminal', { sessionId, data: record.pressEnter ? `${record.text}\n` : record.text });
      } catch (error) {
        const text = failureMessage(error) || 'failed to send input to user terminal';
        setInputRecord(key, { status: 'error', error: text });
        set({ streamError: text });
        return;
      }
      setInputRecord(key, { status: 'approved' });
      oneOffTurn(record, inputSentNote(record.text, record.pressEnter, record.description));
    },

    denyUserTerminalInputRequest: (key) => {
      const record = get().pendingUserTerminalInputRequests[key];
      if (!record || record.status !== 'pending') return;
      setInputRecord(key, { status: 'denied' });
      oneOffTurn(record, INPUT_DENIED_NOTE);
    },

    registerItems,
    isLiveMessage: (id) => liveMessageIds.has(id),

    dispose: () => {
      if (disposed) return;
      abort?.abort();
      disposed = true;
      terminal.dispose();
    },
  }));
  return store;
}
