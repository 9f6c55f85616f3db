import { ApiRequestError } from '../account/cloudApi';
import type { CustomModelConfig } from '../shell/settingsStore';
import type { AgentChatRequest, AiModel, AiStreamEvent } from './models';
import { readEventStream } from './sse';

export { ApiRequestError };

/** Also true for failures shaped like one (status and name), wherever they were made. */
export function isApiRequestError(error: unknown): error is { name: 'ApiRequestError'; status: number; message: string } {
  return (
    error !== null &&
    typeof error === 'object' &&
    (error as { name?: unknown }).name === 'ApiRequestError' &&
    typeof (error as { status?: unknown }).status === 'number'
  );
}

export const STREAM_BODY_EMPTY = 'AI stream body is empty';

/** Base without trailing "/" (after trimming); null when nothing is left. */
export function normalizeBaseUrl(baseUrl: string): string | null {
  const base = baseUrl.trim().replace(/\/+$/, '');
  return base === '' ? null : base;
}

/**
 * A custom endpoint's address: a base ending in a version segment ("/v1", "/V2")
 * keeps it, any other gets "/v1"; then the route's path.
 */
export function customEndpointAddress(baseUrl: string, path: '/chat/completions' | '/messages'): string | null {
  const base = normalizeBaseUrl(baseUrl);
  if (base === null) return null;
  return /\/v\d+$/i.test(base) ? `${base}${path}` : `${base}/v1${path}`;
}

export function openAiBody(model: AiModel, request: AgentChatRequest): Record<string, unknown> {
  return {
    model: model.model_identifier,
    messages: request.messages.map(({ role, content }) => ({ role, content })),
    ...(request.max_output_tokens !== undefined ? { max_tokens: request.max_output_tokens } : {}),
    stream: true,
  };
}

export function anthropicBody(model: AiModel, request: AgentChatRequest): Record<string, unknown> {
  const system = request.messages
    .filter((message) => message.role === 'system')
    .map((message) => message.content.trim())
    .filter((content) => content !== '')
    .join('\n\n');
  const messages = request.messages.filter((message) => message.role !== 'system').map(({ role, content }) => ({ role, content }));
  return {
    model: model.model_identifier,
    ...(system !== '' ? { system } : {}),
    messages,
    max_tokens: request.max_output_tokens ?? 4096,
    stream: true,
  };
}

type Json = Record<string, unknown>;

function asObject(value: unknown): Json | undefined {
  return value !== null && typeof value === 'object' && !Array.isArray(value) ? (value as Json) : undefined;
}

function text(value: unknown): string | undefined {
  return typeof value === 'string' ? value : undefined;
}

function errorMessageOf(payload: Json): string | undefined {
  return text(asObject(payload.error)?.message);
}

function partsText(content: unknown, type: string): string {
  if (!Array.isArray(content)) return '';
  return content
    .map(asObject)
    .filter((part) => part?.type === type && typeof part.text === 'string')
    .map((part) => part!.text as string)
    .join('');
}

/** Events of one OpenAI-style data payload; throws the parser's error on bad JSON. */
export function openAiEvents(data: string): AiStreamEvent[] {
  if (data === '' || data === '[DONE]') return [];
  const payload = asObject(JSON.parse(data)) ?? {};
  const error = errorMessageOf(payload);
  if (error !== undefined) return [{ type: 'error', text: error }];
  const choices = Array.isArray(payload.choices) ? payload.choices : [];
  const delta = asObject(asObject(choices[0])?.delta);
  if (!delta) return [];
  const reasoning = text(delta.reasoning_content) || text(delta.reasoning) || partsText(delta.content, 'reasoning');
  const answer = typeof delta.content === 'string' ? delta.content : partsText(delta.content, 'text');
  const events: AiStreamEvent[] = [];
  if (reasoning) events.push({ type: 'reasoning', reasoning_text: reasoning });
  if (answer) events.push({ type: 'delta', text: answer });
  return events;
}

/** Events of one Anthropic-style data payload. */
export function anthropicEvents(data: string): AiStreamEvent[] {
  if (data === '') return [];
  const payload = asObject(JSON.parse(data)) ?? {};
  const error = errorMessageOf(payload);
  if (error !== undefined) return [{ type: 'error', text: error }];
  if (payload.type !== 'content_block_delta') return [];
  const delta = asObject(payload.delta);
  const events: AiStreamEvent[] = [];
  const thinking = text(delta?.thinking);
  const answer = text(delta?.text);
  if (thinking) events.push({ type: 'reasoning', reasoning_text: thinking });
  if (answer) events.push({ type: 'delta', text: answer });
  return events;
}

/** Events of one account-service data payload; unknown types are dropped. */
export function cloudEvents(data: string): AiStreamEvent[] {
  if (data === '') return [];
  const payload = asObject(JSON.parse(data)) ?? {};
  switch (payload.type) {
    case 'reasoning':
      return [{ type: 'reasoning', reasoning_text: text(payload.reasoning_text) ?? '' }];
    case 'delta':
      return [{ type: 'delta', text: text(payload.text) ?? '' }];
    case 'usage':
      return [
        {
          type: 'usage',
          remaining_balance_microyuan:
            typeof payload.remaining_balance_microyuan === 'number' ? payload.remaining_balance_microyuan : undefined,
          remaining_balance_yuan: text(payload.remaining_balance_yuan),
        },
      ];
    case 'error':
      return [{ type: 'error', text: text(payload.text) ?? '' }];
    default:
      return [];
  }
}

async function jsonBody(response: Response): Promise<Json> {
  try {
    return asObject(JSON.parse(await response.text())) ?? {};
  } catch {
    return {};
  }
}

/** The failure of a custom endpoint's answer: `error` text, `error.message`, `message`, else the status. */
export async function customFailure(response: Response): Promise<ApiRequestError> {
  const body = await jsonBody(response);
  const message = text(body.error) || errorMessageOf(body) || text(body.message) || `Request failed with status ${response.status}`;
  return new ApiRequestError(message, response.status);
}

/** The failure of the account service's answer: its `error` text, else the status. */
export async function cloudFailure(response: Response): Promise<ApiRequestError> {
  const body = await jsonBody(response);
  return new ApiRequestError(text(body.error) || `Request failed with status ${response.status}`, response.status);
}

export type EventHandler = (event: AiStreamEvent) => void;

async function consume(
  response: Response,
  mapper: (data: string) => AiStreamEvent[],
  onEvent: EventHandler,
  signal: AbortSignal,
): Promise<void> {
  if (!response.body) throw new Error(STREAM_BODY_EMPTY);
  await readEventStream(response.body, (data) => mapper(data).forEach(onEvent), signal);
}

export interface CustomRouteInput {
  model: AiModel;
  config: CustomModelConfig;
  apiKey: string;
  request: AgentChatRequest;
  onEvent: EventHandler;
  signal: AbortSignal;
  fetchImpl?: typeof fetch;
}

/** A custom model's turn; `incomplete` is the message for a config without a usable base. */
export async function streamCustomModel(input: CustomRouteInput, incomplete: string): Promise<void> {
  const { model, config, apiKey, request, onEvent, signal } = input;
  const doFetch = input.fetchImpl ?? fetch;
  const anthropic = config.provider === 'anthropic';
  const address = customEndpointAddress(config.baseUrl, anthropic ? '/messages' : '/chat/completions');
  if (address === null || apiKey.trim() === '') throw new Error(incomplete);
  const headers: Record<string, string> = anthropic
    ? {
        'x-api-key': apiKey,
        'anthropic-version': '2023-06-01',
        'anthropic-dangerous-direct-browser-access': 'true',
        'Content-Type': 'application/json',
        Accept: 'text/event-stream',
      }
    : { 'Content-Type': 'application/json', Accept: 'text/event-stream', Authorization: `Bearer ${apiKey}` };
  const body = anthropic ? anthropicBody(model, request) : openAiBody(model, request);
  const response = await doFetch(address, { method: 'POST', headers, body: JSON.stringify(body), signal });
  if (!response.ok) throw await customFailure(response);
  await consume(response, anthropic ? anthropicEvents : openAiEvents, onEvent, signal);
}

/** The account service's turn, given its raw streamed answer. */
export async function consumeCloudStream(response: Response, onEvent: EventHandler, signal: AbortSignal): Promise<void> {
  if (!response.ok) throw await cloudFailure(response);
  await consume(response, cloudEvents, onEvent, signal);
}
