import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { installFakeBridge } from '../test/fakeBridge';
import type { CustomModelConfig } from '../shell/settingsStore';
import { createAgentHistoryStore } from './agentHistoryStore';
import { createAgentPanelStore, type AgentPanelStore, type PanelContext } from './agentPanelStore';
import type { AgentChatRequest } from './models';

/** A streamed answer the test feeds piece by piece. */
class ScriptedStream {
  private controller!: ReadableStreamDefaultController<Uint8Array>;
  readonly body = new ReadableStream<Uint8Array>({ start: (controller) => void (this.controller = controller) });
  send(data: unknown) {
    this.controller.enqueue(new TextEncoder().encode(`data: ${typeof data === 'string' ? data : JSON.stringify(data)}\n\n`));
  }
  delta(text: string) {
    this.send({ choices: [{ delta: { content: text } }] });
  }
  end() {
    this.controller.close();
  }
}

const customModel: CustomModelConfig = {
  id: 'm1',
  provider: 'openai',
  baseUrl: 'https://llm.test/v1',
  apiKeyRef: 'ai:m1:api-key',
  modelId: 'gpt-test',
  displayName: 'GPT Test',
};

const localContext: PanelContext = { sessionType: 'local', tabTitle: 'Local Terminal', tabId: 'tab-1' };
const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('agent panel turns', () => {
  let history: ReturnType<typeof createAgentHistoryStore>;
  let panel: AgentPanelStore;
  let streams: ScriptedStream[];
  let requests: { url: string; body: AgentChatRequest & Record<string, unknown>; headers: Record<string, string> }[];
  let clock: number;
  let token: string | null;

  beforeEach(async () => {
    installFakeBridge();
    history = createAgentHistoryStore();
    streams = [];
    requests = [];
    clock = 1_000;
    token = null;
    panel = createAgentPanelStore(localContext, {
      history,
      cloud: { fetchModels: async () => ({ models: [] }), chatStream: async () => new Response(null) },
      getAuth: () => ({ accessToken: token, user: null }),
      getCustomModels: () => [customModel],
      getLanguage: () => 'en',
      getUserTerminal: () => ({ sessionId: 'user-term', buffer: 'one\r\ntwo\r\nthree\r\n' }),
      readApiKey: async () => 'sk-live',
      now: () => (clock += 1),
      timeZone: 'UTC',
      fetchImpl: async (url, init) => {
        requests.push({
          url: String(url),
          body: JSON.parse(String(init!.body)),
          headers: init!.headers as Record<string, string>,
        });
        const stream = new ScriptedStream();
        streams.push(stream);
        init!.signal!.addEventListener('abort', () => stream.body.cancel().catch(() => {}));
        return new Response(stream.body, { status: 200 });
      },
    });
    await panel.getState().loadModels();
  });
  afterEach(() => panel.getState().dispose());

  const conversations = () => history.getState().hostConversations.local ?? [];
  const send = async (text: string) => {
    panel.getState().setDraft(text);
    panel.getState().handleSend();
    await flush();
  };

  it('streams an answer into a new conversation titled after the first message', async () => {
    expect(panel.getState().selectedModelId).toBe('custom:openai:m1');
    await send('  Explain the load average please  ');
    expect(panel.getState().isSending).toBe(true);
    expect(panel.getState().draft).toBe('');
    streams[0].delta('Load is ');
    streams[0].delta('fine.');
    streams[0].end();
    await flush();
    await flush();
    const [conversation] = conversations();
    expect(conversation.title).toBe('Explain the load avera…');
    expect(conversation.modelId).toBe('custom:openai:m1');
    expect(conversation.messages.map((m) => [m.role, m.content])).toEqual([
      ['user', 'Explain the load average please'],
      ['assistant', 'Load is fine.'],
    ]);
    expect(panel.getState().isSending).toBe(false);
    expect(panel.getState().activeConversationId).toBe(conversation.id);
    const sent = requests[0];
    expect(sent.url).toBe('https://llm.test/v1/chat/completions');
    expect(sent.headers.Authorization).toBe('Bearer sk-live');
    expect(sent.body.messages.at(-1)).toEqual({ role: 'user', content: 'Explain the load average please' });
    expect(sent.body.messages[0].role).toBe('system');
  });

  it.each([
    ['after some text: the text stays', ['partial answer'], ['user', 'assistant']],
    ['before any text: no empty message', [], ['user']],
  ])('stopping %s and "Generation stopped" shows', async (_name, deltas, roles) => {
    await send('hi');
    for (const text of deltas) streams[0].delta(text);
    await flush();
    panel.getState().handleStopStreaming();
    await flush();
    await flush();
    expect(panel.getState().streamError).toBe('Generation stopped');
    expect(panel.getState().isSending).toBe(false);
    expect(conversations()[0].messages.map((m) => m.role)).toEqual(roles);
  });

  it('an error event sets the stream error and later text is still appended', async () => {
    await send('hi');
    streams[0].send({ error: { message: 'rate limited' } });
    streams[0].delta('late');
    streams[0].end();
    await flush();
    await flush();
    expect(panel.getState().streamError).toBe('rate limited');
    expect(conversations()[0].messages.at(-1)!.content).toBe('late');
  });

  it('new chat twice gives one empty conversation; deleting the active one clears it', () => {
    panel.getState().handleNewConversation();
    panel.getState().handleNewConversation();
    expect(conversations()).toHaveLength(1);
    const id = conversations()[0].id;
    expect(panel.getState().activeConversationId).toBe(id);
    panel.getState().handleDeleteConversation(id);
    expect(conversations()).toHaveLength(0);
    expect(panel.getState().activeConversationId).toBeNull();
  });

  it('the custom route is never offered or used outside the desktop runtime', async () => {
    delete window.__VORLA_IPC__;
    await panel.getState().loadModels();
    expect(panel.getState().models).toEqual([]);
    await send('hi');
    expect(requests).toHaveLength(0);
    expect(panel.getState().streamError).toBe('Your session is no longer valid. Please sign in again.');
  });
});
