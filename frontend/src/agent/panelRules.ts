import { dateLocale } from '../shell/i18n/translate';
import type { AgentConversation } from './agentHistoryStore';

type ModelLike = { display_name?: string; model_identifier?: string; provider_kind?: string; description?: string };

export type ModelFamily =
  'gemini' | 'openai' | 'anthropic' | 'deepseek' | 'kimi' | 'minimax' | 'qwen' | 'glm' | 'doubao' | 'mimo' | 'custom';

const NAME_RULES: [ModelFamily, string[]][] = [
  ['gemini', ['gemini']],
  ['anthropic', ['claude']],
  ['deepseek', ['deepseek']],
  ['kimi', ['kimi']],
  ['minimax', ['minimax']],
  ['qwen', ['qwen']],
  ['glm', ['glm', 'zhipu']],
  ['doubao', ['doubao']],
  ['mimo', ['mimo']],
  ['openai', ['gpt', 'chatgpt']],
];

const KIND_RULES: [ModelFamily, string[]][] = [
  ['anthropic', ['anthropic']],
  ['gemini', ['gemini']],
  ['deepseek', ['deepseek']],
  ['glm', ['zhipu', 'glm']],
  ['openai', ['openai']],
];

function firstMatch(text: string, rules: [ModelFamily, string[]][]): ModelFamily | undefined {
  return rules.find(([, words]) => words.some((word) => text.includes(word)))?.[0];
}

/** The model's family: by its names first, then by its provider kind. */
export function modelFamily(model: ModelLike): ModelFamily {
  const names = `${model.display_name ?? ''} ${model.model_identifier ?? ''}`.toLowerCase();
  return firstMatch(names, NAME_RULES) ?? firstMatch((model.provider_kind ?? '').toLowerCase(), KIND_RULES) ?? 'custom';
}

export const FAMILY_VISUALS: Partial<Record<ModelFamily, { picture: string; color: string }>> = {
  gemini: { picture: '/AI/gemini.svg', color: 'linear-gradient(135deg, #61D9FF 0%, #8B5CF6 52%, #4F8CFF 100%)' },
  openai: { picture: '/AI/chatgpt.svg', color: '#10A37F' },
  anthropic: { picture: '/AI/claude.svg', color: '#D97757' },
  deepseek: { picture: '/AI/deepseek.svg', color: '#4F6BFF' },
  kimi: { picture: '/AI/kimi.svg', color: '#7C6BFF' },
  minimax: { picture: '/AI/minimax.svg', color: '#22C55E' },
  qwen: { picture: '/AI/qwen.svg', color: '#8B5CF6' },
  doubao: { picture: '/AI/doubao.svg', color: '#22C55E' },
  mimo: { picture: '/AI/mimo.svg', color: '#F59E0B' },
};

export function builtinTag(model: ModelLike): 'Beta' | 'Preview' | null {
  const text = `${model.display_name ?? ''} ${model.description ?? ''}`.toLowerCase();
  if (text.includes('beta')) return 'Beta';
  if (text.includes('preview')) return 'Preview';
  return null;
}

export type HistoryGroup = '今天' | '本周内' | '本月内' | '更早';

const DAY = 86_400_000;

/** The host's conversations by their last change against today's local midnight; empty groups left out. */
export function groupConversations(list: AgentConversation[], now: Date): { group: HistoryGroup; conversations: AgentConversation[] }[] {
  const midnight = new Date(now.getFullYear(), now.getMonth(), now.getDate()).getTime();
  const groupOf = (updatedAt: number): HistoryGroup =>
    updatedAt >= midnight ? '今天' : updatedAt >= midnight - 7 * DAY ? '本周内' : updatedAt >= midnight - 30 * DAY ? '本月内' : '更早';
  const order: HistoryGroup[] = ['今天', '本周内', '本月内', '更早'];
  return order
    .map((group) => ({ group, conversations: list.filter((conversation) => groupOf(conversation.updatedAt) === group) }))
    .filter((entry) => entry.conversations.length > 0);
}

const UNITS: [Intl.RelativeTimeFormatUnit, number][] = [
  ['year', 365 * DAY],
  ['month', 30 * DAY],
  ['week', 7 * DAY],
  ['day', DAY],
  ['hour', 3_600_000],
];

/** "yesterday", "3 hours ago": the unit follows the size of the difference. */
export function relativeTime(updatedAt: number, now: number, language: string): string {
  const diff = updatedAt - now;
  const [unit, size] = UNITS.find(([, length]) => Math.abs(diff) >= length) ?? ['minute', 60_000];
  try {
    return new Intl.RelativeTimeFormat(dateLocale(language), { numeric: 'auto' }).format(Math.round(diff / size), unit);
  } catch {
    return new Date(updatedAt).toLocaleString();
  }
}

const SAFE_SCHEMES = new Set(['http', 'https', 'irc', 'ircs', 'mailto', 'xmpp']);

/** Link addresses of answers: other schemes get an empty address. */
export function safeLinkUrl(url: string): string {
  const colon = url.indexOf(':');
  if (colon < 0) return url;
  const before = url.slice(0, colon);
  // "?" or "#" or "/" before the colon: a relative address, no scheme.
  if (/[/?#]/.test(before)) return url;
  return SAFE_SCHEMES.has(before.toLowerCase()) ? url : '';
}

/** Links an answer may open with the system. */
export function openableLink(url: string): boolean {
  return /^(https?|mailto):/i.test(url.trim());
}

/** The avatar with its user id, so the account's image service can tell users apart. */
export function avatarAddress(picture: string | null | undefined, userId: string | undefined): string | null {
  const base = (picture ?? '').trim();
  if (base === '') return null;
  return `${base}${base.includes('?') ? '&' : '?'}vorla_ai_avatar=${encodeURIComponent(userId ?? '')}`;
}
