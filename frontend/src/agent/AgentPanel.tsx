import * as DropdownMenu from '@radix-ui/react-dropdown-menu';
import { Bot, ChevronDown, ChevronRight, History, Loader2, Plus, Send, Trash2, X } from 'lucide-react';
import { useEffect, useMemo, useRef, useState, type CSSProperties, type KeyboardEvent } from 'react';
import { useStore } from 'zustand';
import { useAuthSessionStore } from '../account/authSessionStore';
import { findConnection, useConnection, type HostRecord } from '../hosts/connectionStore';
import { resolve_connection_secrets } from '../hosts/resolveSecrets';
import { isDesktop } from '../shell/bridge';
import { useT, type Translate } from '../shell/i18n';
import { useSettingsStore } from '../shell/settingsStore';
import type { TabRecord } from '../shell/tabStore';
import { startHostTerminal } from '../terminal/terminalCommands';
import { useTerminalTabOutputStore } from '../terminal/terminalTabOutputStore';
import type { TerminalTheme } from '../terminal/themes';
import './agent.css';
import { AgentMarkdown, type MarkdownColors } from './AgentMarkdown';
import { createAgentPanelStore, hostKeyOf, type AgentPanelState, type AgentPanelStore, type PanelContext } from './agentPanelStore';
import { useAgentHistoryStore, type AgentConversation, type AgentMessage } from './agentHistoryStore';
import type { AgentHost } from './agentTerminal';
import { useAgentTerminalMonitorStore } from '../terminal/agentTerminalMonitorStore';
import { answerItems, commandKey, contextKey, inputKey, passesAutoRun, visibleAnswerText, visibleControls } from './answerProtocol';
import { cloudChat } from './cloudChat';
import { CustomModelDialog } from './CustomModelDialog';
import { usableCustomConfigs } from './modelList';
import { FALLBACK_MODEL, isCustomModel, type AiModel } from './models';
import { avatarAddress, builtinTag, FAMILY_VISUALS, groupConversations, modelFamily, relativeTime } from './panelRules';
import { displayNameOf } from './systemPrompt';

export interface AgentPanelProps {
  tab: TabRecord;
  /** The panel is shown (hidden, it keeps running at zero size). */
  visible: boolean;
  theme: TerminalTheme;
}

interface Colors extends MarkdownColors {
  accent: string;
  muted: string;
  green: string;
}

function panelColors(theme: TerminalTheme): Colors {
  const c = theme.theme;
  return {
    background: c.background,
    foreground: c.foreground,
    selection: c.selectionBackground,
    accent: c.green || c.cyan || c.blue || 'var(--primary)',
    muted: c.brightBlack || c.foreground,
    link: c.cyan || c.blue || c.foreground,
    green: c.green || '#10b981',
  };
}

const NO_MESSAGES: readonly AgentMessage[] = [];

function contextOf(tabId: string, tabTitle: string, host: HostRecord | undefined): PanelContext {
  return host ? { sessionType: 'ssh', tabTitle, tabId, host: host as PanelContext['host'] } : { sessionType: 'local', tabTitle, tabId };
}

async function startHostSession(host: AgentHost, cols: number, rows: number): Promise<string> {
  const record = findConnection(host.id) ?? (host as HostRecord);
  return startHostTerminal(await resolve_connection_secrets(record), cols, rows);
}

/** The panel's own store, made when the panel appears and ended when it goes. */
function usePanelStore(tab: TabRecord, host: HostRecord | undefined): AgentPanelStore | null {
  const [store, setStore] = useState<AgentPanelStore | null>(null);
  const tabIdRef = useRef(tab.id);
  tabIdRef.current = tab.id;
  useEffect(() => {
    const created = createAgentPanelStore(contextOf(tab.id, tab.title, host), {
      history: useAgentHistoryStore,
      cloud: cloudChat,
      getAuth: () => {
        const auth = useAuthSessionStore.getState();
        return { accessToken: auth.accessToken, user: auth.user };
      },
      getCustomModels: () => useSettingsStore.getState().agentCustomModels,
      getLanguage: () => useSettingsStore.getState().language,
      getUserTerminal: () => {
        const output = useTerminalTabOutputStore.getState();
        return { sessionId: output.tabSessionIds[tabIdRef.current], buffer: output.tabOutputBuffers[tabIdRef.current] ?? '' };
      },
      onMonitor: (view) => useAgentTerminalMonitorStore.getState().setMonitor(view),
      terminal: { startHost: startHostSession },
    });
    setStore(created);
    return () => {
      created.getState().dispose();
      useAgentTerminalMonitorStore.getState().setMonitor({ status: 'idle', command: null, output: '' });
    };
    // The store lives as long as the panel; context changes go through setContext.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  useEffect(() => {
    store?.getState().setContext(contextOf(tab.id, tab.title, host));
  }, [store, tab.id, tab.title, host]);
  return store;
}

export function AgentPanel({ tab, visible, theme }: AgentPanelProps) {
  // Re-rendered on host edits (a detected OS, say) so the prompt sees them.
  const host = useConnection(tab.connectionId);
  const store = usePanelStore(tab, host);
  if (!store) return null;
  return <PanelBody store={store} visible={visible} theme={theme} />;
}

function usePanel<T>(store: AgentPanelStore, selector: (state: AgentPanelState) => T): T {
  return useStore(store, selector);
}

function PanelBody({ store, visible, theme }: { store: AgentPanelStore; visible: boolean; theme: TerminalTheme }) {
  const t = useT();
  const colors = panelColors(theme);
  const language = useSettingsStore((s) => s.language);
  const customConfigs = useSettingsStore((s) => s.agentCustomModels);
  const accessToken = useAuthSessionStore((s) => s.accessToken);
  const user = useAuthSessionStore((s) => s.user);
  const context = usePanel(store, (s) => s.context);
  const activeConversationId = usePanel(store, (s) => s.activeConversationId);
  const isSending = usePanel(store, (s) => s.isSending);
  const streamError = usePanel(store, (s) => s.streamError);
  const modelsError = usePanel(store, (s) => s.modelsError);
  const terminalOutput = usePanel(store, (s) => s.agentTerminalOutput);
  const hostKey = hostKeyOf(context);
  const conversations = useAgentHistoryStore((s) => s.hostConversations[hostKey]);
  const list = useMemo(() => conversations ?? [], [conversations]);
  const active = list.find((conversation) => conversation.id === activeConversationId);
  const messages = active?.messages ?? NO_MESSAGES;
  const [dialogOpen, setDialogOpen] = useState(false);
  const scrollRef = useRef<HTMLDivElement>(null);

  const signedIn = user !== null;
  const hasCustom = isDesktop() && usableCustomConfigs(customConfigs).length > 0;
  const usable = signedIn || hasCustom;

  useEffect(() => {
    if (visible) void store.getState().loadModels();
  }, [store, visible, accessToken, customConfigs, language]);

  useEffect(() => {
    const element = scrollRef.current;
    if (element) element.scrollTop = element.scrollHeight;
  }, [messages, isSending, terminalOutput]);

  const style = {
    '--agent-bg': colors.background,
    '--agent-fg': colors.foreground,
    '--agent-sel': colors.selection,
    '--agent-accent': colors.accent,
    '--agent-muted': colors.muted,
  } as CSSProperties;

  return (
    <div className="agent-panel-body" style={style} data-testid="agent-panel" aria-label="Vorla Agent" role="complementary">
      <header className="agent-header">
        <Bot size={16} style={{ color: colors.accent }} aria-hidden="true" />
        <span className="agent-title">Vorla Agent</span>
        <span className="agent-spacer" />
        <button
          type="button"
          className="agent-icon-button"
          aria-label={t('ai.newChat')}
          title={t('ai.newChat')}
          disabled={isSending || !usable}
          onClick={() => store.getState().handleNewConversation()}
        >
          <Plus size={15} aria-hidden="true" />
        </button>
        <HistoryMenu store={store} list={list} activeId={activeConversationId} t={t} />
        <button
          type="button"
          className="agent-icon-button"
          aria-label={t('auth.close')}
          title={t('auth.close')}
          onClick={() => useSettingsStore.getState().setAgentChatVisible(false)}
        >
          <X size={15} aria-hidden="true" />
        </button>
      </header>
      {modelsError && <div className="agent-models-error">{modelsError}</div>}
      <div className="agent-messages" ref={scrollRef}>
        {messages.length === 0 ? (
          <EmptyView store={store} list={list} activeId={activeConversationId} signedIn={signedIn} t={t} language={language} />
        ) : (
          messages.map((message, index) => (
            <MessageView
              key={message.id}
              store={store}
              message={message}
              conversation={active!}
              last={index === messages.length - 1}
              colors={colors}
              t={t}
            />
          ))
        )}
        <AgentTerminalBox store={store} />
        {streamError && (
          <div className="agent-stream-error" role="alert">
            {streamError}
          </div>
        )}
      </div>
      <Composer store={store} usable={usable} onAddModel={() => setDialogOpen(true)} colors={colors} t={t} />
      <CustomModelDialog open={dialogOpen} onOpenChange={setDialogOpen} />
    </div>
  );
}

function ModelIcon({
  model,
  size = 16,
  fallbackColor,
}: {
  model: Pick<AiModel, 'display_name' | 'model_identifier' | 'provider_kind'>;
  size?: number;
  fallbackColor: string;
}) {
  const visual = FAMILY_VISUALS[modelFamily(model)];
  if (!visual) return <Bot size={size} style={{ color: fallbackColor }} aria-hidden="true" />;
  return (
    <span
      className="agent-model-icon"
      aria-hidden="true"
      data-picture={visual.picture}
      style={{
        width: size,
        height: size,
        background: visual.color,
        WebkitMaskImage: `url(${visual.picture})`,
        maskImage: `url(${visual.picture})`,
      }}
    />
  );
}

function EmptyView({
  store,
  list,
  activeId,
  signedIn,
  t,
  language,
}: {
  store: AgentPanelStore;
  list: AgentConversation[];
  activeId: string | null;
  signedIn: boolean;
  t: Translate;
  language: string;
}) {
  const models = usePanel(store, (s) => s.models);
  const selectedId = usePanel(store, (s) => s.selectedModelId);
  const selected = models.find((model) => model.id === selectedId) ?? FALLBACK_MODEL;
  const now = Date.now();
  return (
    <div className="agent-empty">
      <div className="agent-empty-tile">
        <ModelIcon model={selected} size={40} fallbackColor="var(--agent-fg)" />
      </div>
      <h2 className="agent-empty-title">Vorla Agent</h2>
      <p className="agent-muted">{signedIn ? t('ai.description') : t('ai.loginRequired')}</p>
      {list.length > 0 && (
        <section className="agent-recent">
          <h3>{t('ai.recentConversations')}</h3>
          {list.slice(0, 3).map((conversation) => (
            <button
              type="button"
              key={conversation.id}
              className={`agent-recent-item${conversation.id === activeId ? ' agent-recent-active' : ''}`}
              aria-current={conversation.id === activeId}
              onClick={() => store.getState().setActiveConversationId(conversation.id)}
            >
              <span className="agent-recent-title">{conversation.title || t('ai.newChat')}</span>
              <span className="agent-muted">{relativeTime(conversation.updatedAt, now, language)}</span>
            </button>
          ))}
        </section>
      )}
    </div>
  );
}

function HistoryMenu({
  store,
  list,
  activeId,
  t,
}: {
  store: AgentPanelStore;
  list: AgentConversation[];
  activeId: string | null;
  t: Translate;
}) {
  const groups = groupConversations(list, new Date());
  return (
    <DropdownMenu.Root>
      <DropdownMenu.Trigger asChild>
        <button type="button" className="agent-icon-button" aria-label="历史对话" title="历史对话">
          <History size={15} aria-hidden="true" />
        </button>
      </DropdownMenu.Trigger>
      <DropdownMenu.Portal>
        <DropdownMenu.Content className="agent-menu" align="end" sideOffset={4}>
          {groups.length === 0 && <div className="agent-menu-empty">暂无历史对话</div>}
          {groups.map(({ group, conversations }) => (
            <DropdownMenu.Group key={group}>
              <DropdownMenu.Label className="agent-menu-label">{group}</DropdownMenu.Label>
              {conversations.map((conversation) => (
                <DropdownMenu.Item
                  key={conversation.id}
                  className={`agent-menu-item${conversation.id === activeId ? ' agent-menu-active' : ''}`}
                  onSelect={() => store.getState().setActiveConversationId(conversation.id)}
                >
                  <span className="agent-menu-title">{conversation.title || t('ai.newChat')}</span>
                  <button
                    type="button"
                    className="agent-menu-delete"
                    aria-label={`${t('hosts.delete')} ${conversation.title || t('ai.newChat')}`}
                    onPointerDown={(event) => event.stopPropagation()}
                    onClick={(event) => {
                      event.stopPropagation();
                      event.preventDefault();
                      store.getState().handleDeleteConversation(conversation.id);
                    }}
                  >
                    <Trash2 size={13} aria-hidden="true" />
                  </button>
                </DropdownMenu.Item>
              ))}
            </DropdownMenu.Group>
          ))}
        </DropdownMenu.Content>
      </DropdownMenu.Portal>
    </DropdownMenu.Root>
  );
}

function UserAvatar() {
  const user = useAuthSessionStore((s) => s.user);
  const name = displayNameOf(user);
  const address = avatarAddress(user?.picture, user?.id);
  const [failed, setFailed] = useState(false);
  return (
    <span className="agent-avatar" aria-hidden="true">
      {address && !failed ? (
        <img src={address} alt="" referrerPolicy="no-referrer" onError={() => setFailed(true)} />
      ) : (
        (name.trim()[0] ?? 'V').toUpperCase()
      )}
    </span>
  );
}

function MessageView({
  store,
  message,
  conversation,
  last,
  colors,
  t,
}: {
  store: AgentPanelStore;
  message: AgentMessage;
  conversation: AgentConversation;
  last: boolean;
  colors: Colors;
  t: Translate;
}) {
  const isSending = usePanel(store, (s) => s.isSending);
  const streamingId = usePanel(store, (s) => s.streamingMessageId);
  const user = useAuthSessionStore((s) => s.user);
  const visible = visibleAnswerText(message.content);
  const assistant = message.role === 'assistant';
  const generating = assistant && last && isSending && message.content === '' && !message.reasoningContent;
  return (
    <article className={`agent-message agent-message-${message.role}`} aria-label={assistant ? 'Vorla Agent' : displayNameOf(user)}>
      <div className="agent-message-head">
        {assistant ? (
          <>
            <Bot size={14} style={{ color: colors.accent }} aria-hidden="true" />
            <span>Vorla Agent</span>
          </>
        ) : (
          <>
            <span>{displayNameOf(user)}</span>
            <UserAvatar />
          </>
        )}
      </div>
      {assistant && message.reasoningContent && (
        <Reasoning text={message.reasoningContent} streaming={streamingId === message.id} colors={colors} />
      )}
      {visible !== '' && <AgentMarkdown text={visible} colors={colors} />}
      {generating && <div className="agent-generating">{t('ai.generating')}</div>}
      {assistant && <Cards store={store} message={message} conversation={conversation} />}
    </article>
  );
}

function Reasoning({ text, streaming, colors }: { text: string; streaming: boolean; colors: Colors }) {
  const [choice, setChoice] = useState<boolean | null>(null);
  const open = choice ?? streaming;
  return (
    <div className="agent-reasoning">
      <button type="button" className="agent-reasoning-toggle" aria-expanded={open} onClick={() => setChoice(!open)}>
        {open ? <ChevronDown size={13} aria-hidden="true" /> : <ChevronRight size={13} aria-hidden="true" />}
        {streaming ? '思考中...' : '思考过程'}
      </button>
      {open && <AgentMarkdown text={text} colors={colors} />}
    </div>
  );
}

function Cards({ store, message, conversation }: { store: AgentPanelStore; message: AgentMessage; conversation: AgentConversation }) {
  const runs = usePanel(store, (s) => s.commandRuns);
  const contexts = usePanel(store, (s) => s.pendingTerminalContextRequests);
  const inputs = usePanel(store, (s) => s.pendingUserTerminalInputRequests);
  const isSending = usePanel(store, (s) => s.isSending);
  const items = answerItems(message.content);
  const live = store.getState().isLiveMessage(message.id);
  const streamingHere = isSending && store.getState().streamingMessageId === message.id;
  return (
    <>
      {items.commands.map((proposal, index) => {
        const key = commandKey(message.id, index, proposal);
        const run = runs[key];
        const auto = passesAutoRun(proposal);
        // A stored answer's commands run only by hand.
        const showButton = !run && !streamingHere && (!auto || !live);
        return (
          <div key={key} className="agent-card" data-card="command">
            <div className="agent-card-label">{auto && live ? '将在 Agent 终端中自动执行' : '请求在 Agent 终端中执行'}</div>
            <pre className="agent-card-command">{visibleControls(proposal.command)}</pre>
            {proposal.description && <div className="agent-card-text">{proposal.description}</div>}
            {showButton && (
              <button
                type="button"
                className="agent-card-button"
                onClick={() => void store.getState().executeAgentCommand(conversation.id, key, proposal)}
              >
                执行
              </button>
            )}
            {run?.status === 'running' && <div className="agent-card-status">正在执行命令...</div>}
            {run?.status === 'done' && <div className="agent-card-status">命令已完成，退出码 {run.exitCode ?? 0}</div>}
            {run?.status === 'error' && <div className="agent-card-status agent-card-error">执行失败：{run.error || 'unknown error'}</div>}
          </div>
        );
      })}
      {items.contexts.map((request, index) => {
        const key = contextKey(message.id, index, request);
        const record = contexts[key];
        return (
          <div key={key} className="agent-card" data-card="terminal-context">
            <div className="agent-card-label">请求查看用户终端内容</div>
            <div className="agent-card-text">Agent 想查看用户当前终端最近 {request.last_n_lines} 行内容。只有你同意后才会发送给 Agent</div>
            {record?.status === 'pending' && (
              <div className="agent-card-actions">
                <button type="button" className="agent-card-button" onClick={() => store.getState().approveTerminalContextRequest(key)}>
                  允许
                </button>
                <button type="button" className="agent-card-button" onClick={() => store.getState().denyTerminalContextRequest(key)}>
                  拒绝
                </button>
              </div>
            )}
            {record?.status === 'approved' && <div className="agent-card-status">已允许并继续分析用户终端内容</div>}
            {record?.status === 'denied' && <div className="agent-card-status">已拒绝，Agent 将在不读取用户终端内容的情况下继续</div>}
          </div>
        );
      })}
      {items.inputs.map((request, index) => {
        const key = inputKey(message.id, index, request);
        const record = inputs[key];
        return (
          <div key={key} className="agent-card" data-card="user-terminal-input">
            <div className="agent-card-label">请求向用户终端输入内容</div>
            <div className="agent-card-text">Agent 想把下面的内容发送到用户当前终端。只有你同意后才会真的输入到用户终端。</div>
            <pre className="agent-card-command">{visibleControls(request.text)}</pre>
            {request.description && <div className="agent-card-text">{request.description}</div>}
            <div className="agent-card-text">{request.press_enter ? '发送后会自动按下 Enter' : '只输入内容，不会自动按下 Enter'}</div>
            {record?.status === 'pending' && (
              <div className="agent-card-actions">
                <button
                  type="button"
                  className="agent-card-button"
                  onClick={() => void store.getState().approveUserTerminalInputRequest(key)}
                >
                  允许输入
                </button>
                <button type="button" className="agent-card-button" onClick={() => store.getState().denyUserTerminalInputRequest(key)}>
                  拒绝
                </button>
              </div>
            )}
            {record?.status === 'approved' && <div className="agent-card-status">已发送到用户终端</div>}
            {record?.status === 'denied' && <div className="agent-card-status">已拒绝，未向用户终端输入任何内容</div>}
            {record?.status === 'error' && (
              <div className="agent-card-status agent-card-error">发送失败：{record.error || 'unknown error'}</div>
            )}
          </div>
        );
      })}
    </>
  );
}

const STATUS_TEXT: Record<string, string> = { starting: '连接中', ready: '已就绪', failed: '不可用', idle: '' };

function AgentTerminalBox({ store }: { store: AgentPanelStore }) {
  const status = usePanel(store, (s) => s.agentSessionStatus);
  const command = usePanel(store, (s) => s.agentTerminalCommand);
  const output = usePanel(store, (s) => s.agentTerminalOutput);
  if (!command && !output && status === 'idle') return null;
  return (
    <section className="agent-terminal-box" aria-label="Agent 自己的终端">
      <div className="agent-terminal-head">
        <span>Agent 自己的终端</span>
        {STATUS_TEXT[status] && <span className="agent-terminal-status">{STATUS_TEXT[status]}</span>}
      </div>
      {command && <div className="agent-terminal-command mono">$ {command}</div>}
      <pre className="agent-terminal-output">{output || (command ? '命令暂无输出' : '等待命令输出...')}</pre>
    </section>
  );
}

function Composer({
  store,
  usable,
  onAddModel,
  colors,
  t,
}: {
  store: AgentPanelStore;
  usable: boolean;
  onAddModel: () => void;
  colors: Colors;
  t: Translate;
}) {
  const draft = usePanel(store, (s) => s.draft);
  const isSending = usePanel(store, (s) => s.isSending);
  const loading = usePanel(store, (s) => s.isLoadingModels);
  const models = usePanel(store, (s) => s.models);
  const selectedId = usePanel(store, (s) => s.selectedModelId);
  if (!usable) {
    return (
      <div className="agent-login-card">
        <strong>{t('ai.loginRequiredTitle')}</strong>
        <p className="agent-muted">{t('ai.loginRequiredHint')}</p>
      </div>
    );
  }
  const selected = models.find((model) => model.id === selectedId);
  const builtin = models.filter((model) => !isCustomModel(model));
  const custom = models.filter(isCustomModel);
  const onKeyDown = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    if (event.key === 'Enter' && !event.shiftKey && !event.nativeEvent.isComposing) {
      event.preventDefault();
      store.getState().handleSend();
    }
  };
  return (
    <div className="agent-composer">
      <textarea
        className="agent-input"
        aria-label={t('ai.inputPlaceholder')}
        placeholder={t('ai.inputPlaceholder')}
        value={draft}
        disabled={!selected || loading}
        onChange={(event) => store.getState().setDraft(event.target.value)}
        onKeyDown={onKeyDown}
        rows={3}
      />
      <div className="agent-composer-row">
        {/* Not modal: its "Add Model" item opens a dialog, which a modal menu would leave blocked. */}
        <DropdownMenu.Root modal={false}>
          <DropdownMenu.Trigger asChild>
            <button
              type="button"
              className="agent-model-button"
              aria-label={t('ai.selectModel')}
              disabled={loading || models.length === 0 || isSending}
            >
              {selected ? (
                <ModelIcon model={selected} size={14} fallbackColor={colors.foreground} />
              ) : (
                <span className="agent-dot" style={{ background: colors.green }} />
              )}
              <span className="agent-model-name">{loading ? t('ai.loadingModels') : (selected?.display_name ?? t('ai.selectModel'))}</span>
              <ChevronDown size={13} aria-hidden="true" />
            </button>
          </DropdownMenu.Trigger>
          <DropdownMenu.Portal>
            <DropdownMenu.Content className="agent-menu" align="start" side="top" sideOffset={4}>
              {builtin.length > 0 && (
                <DropdownMenu.Group>
                  <DropdownMenu.Label className="agent-menu-label">{t('ai.builtinModels')}</DropdownMenu.Label>
                  {builtin.map((model) => (
                    <DropdownMenu.Item
                      key={model.id}
                      className="agent-menu-item"
                      onSelect={() => store.getState().setSelectedModelId(model.id)}
                    >
                      <ModelIcon model={model} size={14} fallbackColor={colors.foreground} />
                      <span className="agent-menu-title">{model.display_name}</span>
                      {builtinTag(model) && <span className="agent-tag">{builtinTag(model)}</span>}
                    </DropdownMenu.Item>
                  ))}
                </DropdownMenu.Group>
              )}
              <DropdownMenu.Separator className="agent-menu-separator" />
              <DropdownMenu.Group>
                <DropdownMenu.Label className="agent-menu-label">{t('ai.customModels')}</DropdownMenu.Label>
                {custom.map((model) => (
                  <DropdownMenu.Item
                    key={model.id}
                    className="agent-menu-item"
                    onSelect={() => store.getState().setSelectedModelId(model.id)}
                  >
                    <ModelIcon model={model} size={14} fallbackColor={colors.foreground} />
                    <span className="agent-menu-title">{model.display_name}</span>
                  </DropdownMenu.Item>
                ))}
              </DropdownMenu.Group>
              <DropdownMenu.Item className="agent-menu-item agent-menu-add" onSelect={onAddModel}>
                <Plus size={13} aria-hidden="true" />
                {t('ai.customApiAddModel')}
              </DropdownMenu.Item>
            </DropdownMenu.Content>
          </DropdownMenu.Portal>
        </DropdownMenu.Root>
        <span className="agent-spacer" />
        {isSending && (
          <button
            type="button"
            className="agent-icon-button"
            aria-label={t('portForwarding.stop')}
            title={t('portForwarding.stop')}
            onClick={() => store.getState().handleStopStreaming()}
          >
            <Loader2 size={15} className="agent-spin" aria-hidden="true" />
          </button>
        )}
        <button
          type="button"
          className="agent-send"
          aria-label={t('snippets.send')}
          disabled={draft.trim() === '' || !selected || loading || isSending}
          onClick={() => store.getState().handleSend()}
        >
          <Send size={15} aria-hidden="true" />
        </button>
      </div>
    </div>
  );
}
