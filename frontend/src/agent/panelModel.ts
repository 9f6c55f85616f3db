import type { StoreApi } from 'zustand/vanilla';
import type { t as translateNow } from '../shell/i18n';
import type { CustomModelConfig } from '../shell/settingsStore';
import type { CommandProposal } from './answerProtocol';
import { LOCAL_HOST_KEY, type AgentConversation, type AgentHistoryState, type AgentMessage } from './agentHistoryStore';
import type { AgentHost, AgentTerminalDeps } from './agentTerminal';
import type { AgentSessionStatus } from '../terminal/agentTerminalMonitorStore';
import type { FetchCloudModels } from './modelList';
import type { AgentChatRequest, AiModel } from './models';
import type { PromptHost } from './systemPrompt';

// What the agent panel's store holds, what it is built from, and the small rules its parts share.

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

export type AgentPanelStore = StoreApi<AgentPanelState>;

export function hostKeyOf(context: PanelContext): string {
  return context.sessionType === 'ssh' && context.host ? context.host.id : LOCAL_HOST_KEY;
}

/** The store's own get and set, as its parts use them. */
export interface PanelAccess {
  get: () => AgentPanelState;
  set: (partial: Partial<AgentPanelState> | ((state: AgentPanelState) => Partial<AgentPanelState>)) => void;
}
