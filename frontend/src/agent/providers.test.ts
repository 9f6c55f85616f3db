// @vitest-environment node
import { describe, expect, it } from 'vitest';
import type { CustomModelConfig } from '../shell/settingsStore';
import { customModelDescriptor, type AgentChatRequest, type AiStreamEvent } from './models';
import {
  anthropicBody,
  anthropicEvents,
  cloudEvents,
  consumeCloudStream,
  customEndpointAddress,
  openAiBody,
  openAiEvents,
  streamCustomModel,
} from './providers';

const config = (over: Partial<CustomModelConfig> = {}): CustomModelConfig => ({
  id: 'c1',
  provider: 'openai',
  baseUrl: 'https://api.example.test/v1',
  apiKeyRef: 'ai:c1:api-key',
  modelId: 'gpt-x',
  displayName: 'GPT X',
  ...over,
});

const request: AgentChatRequest = {
  model_id: 'custom:openai:c1',
  messages: [
    { role: 'system', content: '  prompt  ' },
    { role: 'system', content: '   ' },
    { role: 'system', content: 'note' },
    { role: 'user', content: 'hi' },
    { role: 'assistant', content: 'hello' },
  ],
};

describe('custom endpoint address', () => {
  it.each([
    ['https://h/v1/', 'https://h/v1/chat/completions'],
    ['https://h', 'https://h/v1/chat/completions'],
    ['https://h//', 'https://h/v1/chat/completions'],
    ['https://h/api/v2', 'https://h/api/v2/chat/completions'],
    ['https://h/V1', 'https://h/V1/chat/completions'],
    ['https://h/v1beta', 'https://h/v1beta/v1/chat/completions'],
    ['  https://h/openai  ', 'https://h/openai/v1/chat/completions'],
    ['   ', null],
    ['///', null],
  ])('%s → %s', (base, expected) => {
    expect(customEndpointAddress(base, '/chat/completions')).toBe(expected);
  });

  it('uses /messages for the Anthropic route', () => {
    expect(customEndpointAddress('https://h/', '/messages')).toBe('https://h/v1/messages');
  });
});

describe('request bodies', () => {
  const model = customModelDescriptor(config());

  it('OpenAI: roles unchanged, max_tokens only when given, no temperature', () => {
    expect(openAiBody(model, request)).toEqual({ model: 'gpt-x', messages: request.messages, stream: true });
    expect(openAiBody(model, { ...request, max_output_tokens: 512 })).toMatchObject({ max_tokens: 512 });
  });

  it('Anthropic: system messages trimmed and joined, others kept, 4096 by default', () => {
    expect(anthropicBody(model, request)).toEqual({
      model: 'gpt-x',
      system: 'prompt\n\nnote',
      messages: [
        { role: 'user', content: 'hi' },
        { role: 'assistant', content: 'hello' },
      ],
      max_tokens: 4096,
      stream: true,
    });
    const bare = anthropicBody(model, { model_id: 'x', messages: [{ role: 'user', content: 'q' }] });
    expect(bare).not.toHaveProperty('system');
    expect(anthropicBody(model, { ...request, max_output_tokens: 100 }).max_tokens).toBe(100);
  });

  it('two configs with the same provider and model id get different descriptor ids', () => {
    expect(customModelDescriptor(config()).id).not.toBe(customModelDescriptor(config({ id: 'c2' })).id);
    expect(customModelDescriptor(config({ provider: 'anthropic', displayName: '' }))).toMatchObject({
      id: 'custom:anthropic:c1',
      provider_kind: 'custom-anthropic',
      display_name: 'gpt-x',
    });
  });
});

describe('stream payloads to events', () => {
  const oa = (delta: unknown) => JSON.stringify({ choices: [{ delta }] });
  it.each<[string, (data: string) => AiStreamEvent[], string, AiStreamEvent[]]>([
    ['openai text', openAiEvents, oa({ content: 'hi' }), [{ type: 'delta', text: 'hi' }]],
    [
      'openai reasoning before text',
      openAiEvents,
      oa({ content: 'b', reasoning_content: 'a' }),
      [
        { type: 'reasoning', reasoning_text: 'a' },
        { type: 'delta', text: 'b' },
      ],
    ],
    ['openai reasoning field', openAiEvents, oa({ reasoning: 'r' }), [{ type: 'reasoning', reasoning_text: 'r' }]],
    [
      'openai content parts',
      openAiEvents,
      oa({
        content: [
          { type: 'reasoning', text: 'r1' },
          { type: 'text', text: 't1' },
          { type: 'text', text: 't2' },
        ],
      }),
      [
        { type: 'reasoning', reasoning_text: 'r1' },
        { type: 'delta', text: 't1t2' },
      ],
    ],
    ['openai done', openAiEvents, '[DONE]', []],
    ['openai empty', openAiEvents, '', []],
    ['openai empty delta', openAiEvents, oa({ content: '' }), []],
    ['openai no choices', openAiEvents, '{}', []],
    [
      'openai error wins over delta',
      openAiEvents,
      JSON.stringify({ error: { message: 'quota' }, choices: [{ delta: { content: 'x' } }] }),
      [{ type: 'error', text: 'quota' }],
    ],
    [
      'anthropic text',
      anthropicEvents,
      JSON.stringify({ type: 'content_block_delta', delta: { type: 'text_delta', text: 'hi' } }),
      [{ type: 'delta', text: 'hi' }],
    ],
    [
      'anthropic thinking',
      anthropicEvents,
      JSON.stringify({ type: 'content_block_delta', delta: { type: 'thinking_delta', thinking: 'hm' } }),
      [{ type: 'reasoning', reasoning_text: 'hm' }],
    ],
    ['anthropic other type', anthropicEvents, JSON.stringify({ type: 'message_start', delta: { text: 'x' } }), []],
    [
      'anthropic error',
      anthropicEvents,
      JSON.stringify({ type: 'error', error: { message: 'overloaded' } }),
      [{ type: 'error', text: 'overloaded' }],
    ],
    [
      'cloud reasoning',
      cloudEvents,
      JSON.stringify({ type: 'reasoning', reasoning_text: 'r' }),
      [{ type: 'reasoning', reasoning_text: 'r' }],
    ],
    ['cloud delta', cloudEvents, JSON.stringify({ type: 'delta', text: 't', extra: 1 }), [{ type: 'delta', text: 't' }]],
    ['cloud error', cloudEvents, JSON.stringify({ type: 'error', text: 'no balance' }), [{ type: 'error', text: 'no balance' }]],
    ['cloud unknown type', cloudEvents, JSON.stringify({ type: 'ping' }), []],
  ])('%s', (_name, map, data, expected) => {
    expect(map(data)).toEqual(expected);
  });

  it.each([openAiEvents, anthropicEvents, cloudEvents])('a payload that is not JSON throws the parser error', (map) => {
    expect(() => map('{not json')).toThrow(SyntaxError);
  });
});

function sse(...events: string[]): Response {
  return new Response(events.map((data) => `data: ${data}\n\n`).join(''), {
    status: 200,
    headers: { 'Content-Type': 'text/event-stream' },
  });
}

describe('custom routes over fetch', () => {
  const run = async (over: Partial<CustomModelConfig>, response: Response) => {
    const calls: { url: string; init: RequestInit }[] = [];
    const events: AiStreamEvent[] = [];
    const cfg = config(over);
    await streamCustomModel(
      {
        model: customModelDescriptor(cfg),
        config: cfg,
        apiKey: 'sk-test',
        request,
        onEvent: (event) => events.push(event),
        signal: new AbortController().signal,
        fetchImpl: async (url, init) => {
          calls.push({ url: String(url), init: init! });
          return response;
        },
      },
      'incomplete',
    );
    return { calls, events };
  };

  it('OpenAI: bearer key and SSE headers, deltas in order', async () => {
    const { calls, events } = await run({}, sse(JSON.stringify({ choices: [{ delta: { content: 'a' } }] }), '[DONE]'));
    expect(calls[0].url).toBe('https://api.example.test/v1/chat/completions');
    expect(calls[0].init.headers).toEqual({
      'Content-Type': 'application/json',
      Accept: 'text/event-stream',
      Authorization: 'Bearer sk-test',
    });
    expect(events).toEqual([{ type: 'delta', text: 'a' }]);
  });

  it('Anthropic: key headers and no Authorization', async () => {
    const { calls } = await run({ provider: 'anthropic', baseUrl: 'https://a.test' }, sse());
    expect(calls[0].url).toBe('https://a.test/v1/messages');
    expect(calls[0].init.headers).toEqual({
      'x-api-key': 'sk-test',
      'anthropic-version': '2023-06-01',
      'anthropic-dangerous-direct-browser-access': 'true',
      'Content-Type': 'application/json',
      Accept: 'text/event-stream',
    });
  });

  it('a base empty after normalisation fails before any request', async () => {
    await expect(run({ baseUrl: ' / ' }, sse())).rejects.toThrow('incomplete');
  });

  it.each([
    [JSON.stringify({ error: 'plain text' }), 'plain text'],
    [JSON.stringify({ error: { message: 'nested' } }), 'nested'],
    [JSON.stringify({ message: 'top' }), 'top'],
    ['<html>oops</html>', 'Request failed with status 429'],
    ['', 'Request failed with status 429'],
  ])('non-2xx body %s → %s', async (body, message) => {
    await expect(run({}, new Response(body, { status: 429 }))).rejects.toMatchObject({
      name: 'ApiRequestError',
      message,
      status: 429,
    });
  });

  it('a success without a body fails with the empty-body text', async () => {
    await expect(run({}, new Response(null, { status: 200 }))).rejects.toThrow('AI stream body is empty');
  });
});

describe('cloud stream answers', () => {
  it.each([
    [JSON.stringify({ error: 'Insufficient balance' }), 402, 'Insufficient balance'],
    [JSON.stringify({ message: 'ignored' }), 500, 'Request failed with status 500'],
  ])('non-2xx %s', async (body, status, message) => {
    await expect(consumeCloudStream(new Response(body, { status }), () => {}, new AbortController().signal)).rejects.toMatchObject({
      message,
      status,
    });
  });

  it('an error event does not end the stream', async () => {
    const events: AiStreamEvent[] = [];
    await consumeCloudStream(
      sse(JSON.stringify({ type: 'error', text: 'slow' }), JSON.stringify({ type: 'delta', text: 'still here' })),
      (event) => events.push(event),
      new AbortController().signal,
    );
    expect(events.map((event) => event.type)).toEqual(['error', 'delta']);
  });
});
