import { createStore } from 'zustand/vanilla';
import { invoke as bridgeInvoke, isDesktop as bridgeIsDesktop } from '../shell/bridge';
import { t as translateNow } from '../shell/i18n';
import { AgentTerminal } from './agentTerminal';
import { createApprovalQueue, type ApprovalQueue } from './approvalQueue';
import type { AgentMessage } from './agentHistoryStore';
import { makeAgentId } from './ids';
import { loadModelList } from './modelList';
import { createPanelConversations } from './panelConversations';
import { hostKeyOf, type AgentPanelDeps, type AgentPanelState, type AgentPanelStore, type PanelContext } from './panelModel';
import { createTurnEngine } from './turnEngine';

export * from './panelModel';

/**
 * The agent panel: its state, put together from the stored conversations
 * (panelConversations), the turn engine (streaming, proposals, follow-up turns) and the
 * approval queue (requests to read or type into the user's terminal).
 */
export function createAgentPanelStore(initialContext: PanelContext, deps: AgentPanelDeps): AgentPanelStore {
  const isDesktop = deps.isDesktop ?? bridgeIsDesktop;
  const invoke = deps.invoke ?? bridgeInvoke;
  const now = deps.now ?? Date.now;
  const tr = deps.translate ?? translateNow;

  let loadGeneration = 0;
  let disposed = false;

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
  const conversations = createPanelConversations(deps.history, now);
  let approvals: ApprovalQueue;
  const engine = createTurnEngine({
    get,
    set,
    deps,
    history: deps.history,
    conversations,
    terminal,
    approvals: () => approvals,
    isDesktop,
    isDisposed: () => disposed,
  });
  approvals = createApprovalQueue({ get, set, isDesktop, invoke, getUserTerminal: deps.getUserTerminal, oneOffTurn: engine.oneOffTurn });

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
      const custom = engine.usableCustom();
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
      const first = conversations.list(hostKey())[0];
      if (first && first.messages.length === 0) {
        set({ activeConversationId: first.id, streamError: null });
        return;
      }
      const conversation = conversations.create(state.selectedModelId || state.models[0]?.id || null);
      conversations.add(hostKey(), conversation);
      set({ activeConversationId: conversation.id, streamError: null });
    },

    handleDeleteConversation: (id) => {
      conversations.remove(hostKey(), id);
      if (get().activeConversationId === id) set({ activeConversationId: null });
    },

    handleSend: () => {
      const state = get();
      const text = state.draft.trim();
      if (text === '' || state.isSending) return;
      const active = conversations.find(state.activeConversationId, hostKey());
      const prepared = active ? undefined : conversations.create(state.selectedModelId || null);
      const conversationId = active?.id ?? prepared!.id;
      const userMessage: AgentMessage = { id: makeAgentId(now()), role: 'user', content: text, createdAt: now() };
      set({ draft: '' });
      engine.resetAutoTurns(conversationId);
      void engine.startTurn({ conversationId, modelId: state.selectedModelId, userMessage, prepared });
    },

    handleStopStreaming: () => engine.stop(),

    startTurn: engine.startTurn,

    executeAgentCommand: (conversationId, key, proposal) => engine.executeCommand(conversationId, key, proposal, false),

    approveTerminalContextRequest: (key) => approvals.approveContext(key),
    denyTerminalContextRequest: (key) => approvals.denyContext(key),
    approveUserTerminalInputRequest: (key) => approvals.approveInput(key),
    denyUserTerminalInputRequest: (key) => approvals.denyInput(key),

    registerItems: engine.registerItems,
    isLiveMessage: engine.isLive,

    dispose: () => {
      if (disposed) return;
      engine.stop();
      disposed = true;
      terminal.dispose();
    },
  }));
  return store;
}
