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

  it('a turn streams into the conversation that started it while another host is shown', async () => {
    await send('first');
    streams[0].delta('Half ');
    await flush();
    panel
      .getState()
      .setContext({ sessionType: 'ssh', tabTitle: 'db', tabId: 'tab-2', host: { id: 'h2', host: '10.0.0.2', username: 'pg' } });
    streams[0].delta('and the rest.');
    streams[0].end();
    await flush();
    await flush();
    expect(conversations()[0].messages.map((m) => m.content)).toEqual(['first', 'Half and the rest.']);
    expect(history.getState().hostConversations.h2 ?? []).toEqual([]);
    expect(panel.getState().isSending).toBe(false);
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

describe('agent panel answer blocks', () => {
  let bridge: ReturnType<typeof installFakeBridge>;
  let history: ReturnType<typeof createAgentHistoryStore>;
  let panel: AgentPanelStore;
  let answers: string[];
  let requests: AgentChatRequest[];
  const ran: string[] = [];

  const make = () =>
    createAgentPanelStore(localContext, {
      history,
      cloud: { fetchModels: async () => ({ models: [] }), chatStream: async () => new Response(null) },
      getAuth: () => ({ accessToken: null, user: null }),
      getCustomModels: () => [customModel],
      getLanguage: () => 'en',
      getUserTerminal: () => ({ sessionId: 'user-term', buffer: 'l1\r\nl2\r\nl3' }),
      readApiKey: async () => 'sk',
      timeZone: 'UTC',
      fetchImpl: async (_url, init) => {
        requests.push(JSON.parse(String(init!.body)));
        const text = answers.shift() ?? 'Done.';
        return new Response(`data: ${JSON.stringify({ choices: [{ delta: { content: text } }] })}\n\ndata: [DONE]\n\n`);
      },
    });

  beforeEach(async () => {
    ran.length = 0;
    answers = [];
    requests = [];
    history = createAgentHistoryStore();
    bridge = installFakeBridge()
      .on('start_local_terminal', () => 'term-agent')
      .on('write_to_terminal', (args) => {
        if (args.sessionId !== 'term-agent') return null;
        const lines = String(args.data).split('\n');
        const id = lines[1].match(/BEGIN__:([\w-]+)/)![1];
        const command = lines[2];
        ran.push(command);
        if (command === 'whoami') throw 'the agent terminal refused the input';
        const [output, code] = command === 'pwd' ? ['/home/u', 0] : command.startsWith('rm') ? ['', 0] : ['x', 0];
        setTimeout(() =>
          bridge.emit('terminal-output', {
            sessionId: 'term-agent',
            data: `__VORLA_AGENT_BEGIN__:${id}\r\n${output}\r\n__VORLA_AGENT_END__:${id}:${code}\r\n`,
          }),
        );
        return null;
      });
    panel = make();
    await panel.getState().loadModels();
  });
  afterEach(() => panel.getState().dispose());

  const settle = async () => {
    for (let i = 0; i < 20; i += 1) await flush();
  };
  const send = async (text: string) => {
    panel.getState().setDraft(text);
    panel.getState().handleSend();
    await settle();
  };
  const lastSystemNotes = () =>
    requests
      .at(-1)!
      .messages.filter((m) => m.role === 'system')
      .slice(1)
      .map((m) => m.content);

  it('a read-only proposal runs unasked and its result goes with the next request', async () => {
    answers.push('Checking. <vorla-command>{"command":"pwd","require_confirmation":false}</vorla-command>', 'You are in /home/u.');
    await send('where am I?');
    expect(ran).toEqual(['pwd']);
    expect(requests).toHaveLength(2);
    expect(lastSystemNotes()[0]).toContain('- Command: pwd\n- Exit code: 0\n- Output:\n/home/u');
    const conversation = history.getState().hostConversations.local[0];
    expect(conversation.agentNotes).toHaveLength(1);
    expect(conversation.messages.map((m) => m.role)).toEqual(['user', 'assistant', 'assistant']);
    const runs = Object.values(panel.getState().commandRuns);
    expect(runs).toEqual([{ status: 'done', output: '/home/u', exitCode: 0 }]);
  });

  it('a command that needs a click waits, runs once when approved, then asks the model again', async () => {
    answers.push('<vorla-command>{"command":"rm -rf /tmp/junk","require_confirmation":true}</vorla-command>');
    await send('clean up');
    expect(ran).toEqual([]);
    expect(requests).toHaveLength(1);
    const message = history.getState().hostConversations.local[0].messages[1];
    const key = `${message.id}:0:rm -rf /tmp/junk`;
    await panel.getState().executeAgentCommand(history.getState().hostConversations.local[0].id, key, {
      command: 'rm -rf /tmp/junk',
      require_confirmation: true,
    });
    await settle();
    expect(ran).toEqual(['rm -rf /tmp/junk']);
    expect(requests).toHaveLength(2);
    expect(lastSystemNotes()[0]).toContain('(empty output)');
  });

  it('terminal context and input requests wait for the user and send one-off notes', async () => {
    answers.push(
      '<vorla-terminal-context>{"last_n_lines":2}</vorla-terminal-context><vorla-user-terminal-input>{"text":"ls","press_enter":true}</vorla-user-terminal-input>',
    );
    await send('look');
    const contexts = Object.values(panel.getState().pendingTerminalContextRequests);
    const inputs = Object.values(panel.getState().pendingUserTerminalInputRequests);
    expect(contexts.map((r) => [r.lastLineCount, r.status])).toEqual([[2, 'pending']]);
    expect(inputs.map((r) => [r.text, r.pressEnter, r.status])).toEqual([['ls', true, 'pending']]);
    panel.getState().approveTerminalContextRequest(contexts[0].requestKey);
    await settle();
    expect(lastSystemNotes()).toEqual([
      'User approved access to the user terminal output tail (2 lines).\nUser terminal visible output tail (latest 2 lines, newest lines at the bottom):\nl2\nl3',
    ]);
    await panel.getState().approveUserTerminalInputRequest(inputs[0].requestKey);
    await settle();
    expect(bridge.calls.find((call) => call.args.sessionId === 'user-term')?.args.data).toBe('ls\n');
    expect(panel.getState().pendingUserTerminalInputRequests[inputs[0].requestKey].status).toBe('approved');
    expect(lastSystemNotes()[0]).toContain('Press Enter after typing: yes');
    // One-off notes are sent once and kept nowhere.
    expect(history.getState().hostConversations.local[0].agentNotes).toEqual([]);
    panel.getState().approveTerminalContextRequest(contexts[0].requestKey);
    await settle();
    expect(requests).toHaveLength(3);
  });

  it('several runs of one answer bring every result and every failure to one next turn', async () => {
    answers.push(
      '<vorla-command>{"command":"pwd"}</vorla-command><vorla-command>{"command":"whoami"}</vorla-command><vorla-command>{"command":"id"}</vorla-command>',
      'All three seen.',
    );
    await send('who and where');
    expect(ran).toEqual(['pwd', 'whoami', 'id']);
    expect(requests).toHaveLength(2);
    const notes = lastSystemNotes();
    expect(notes).toHaveLength(3);
    expect(notes[0]).toContain('- Command: pwd\n- Exit code: 0');
    expect(notes[1]).toContain('Agent command execution failed:\n- Command: whoami\n- Error: the agent terminal refused the input');
    expect(notes[2]).toContain('- Command: id\n- Exit code: 0');
    expect(history.getState().hostConversations.local[0].messages.at(-1)!.content).toBe('All three seen.');
  });

  it("a stored answer's requests wait for the user again in a rebuilt panel; nothing runs by itself", async () => {
    answers.push('<vorla-terminal-context>{"last_n_lines":2}</vorla-terminal-context><vorla-command>{"command":"pwd"}</vorla-command>');
    await send('look');
    expect(requests).toHaveLength(2);
    panel.getState().dispose();
    panel = make();
    await panel.getState().loadModels();
    panel.getState().setActiveConversationId(history.getState().hostConversations.local[0].id);
    await settle();
    const [record] = Object.values(panel.getState().pendingTerminalContextRequests);
    expect(record).toMatchObject({ lastLineCount: 2, status: 'pending', hostKey: 'local' });
    expect(requests).toHaveLength(2);
    panel.getState().approveTerminalContextRequest(record.requestKey);
    await settle();
    expect(requests).toHaveLength(3);
    expect(lastSystemNotes().some((note) => note.includes('latest 2 lines'))).toBe(true);
  });

  it('a conversation loaded from storage does not run its commands again', async () => {
    answers.push('<vorla-command>{"command":"pwd"}</vorla-command>');
    await send('where');
    expect(ran).toEqual(['pwd']);
    panel.getState().dispose();
    panel = make();
    await panel.getState().loadModels();
    panel.getState().setActiveConversationId(history.getState().hostConversations.local[0].id);
    await settle();
    expect(ran).toEqual(['pwd']);
  });

  it('automatic turns stop at the cap with a clear line', async () => {
    for (let i = 0; i < 30; i += 1) answers.push('<vorla-command>{"command":"pwd"}</vorla-command>');
    await send('loop');
    for (let i = 0; i < 40; i += 1) await settle();
    expect(ran).toHaveLength(21);
    expect(requests).toHaveLength(21);
    expect(panel.getState().streamError).toBe('Stopped after 20 automatic steps. Send a message to continue.');
  });
});
