import type { AgentConversation, AgentMessage } from './agentHistoryStore';

export const TITLE_LENGTH = 22;

/** The first user message, trimmed and cut to 22 characters plus "…"; else the new-chat text. */
export function conversationTitle(messages: AgentMessage[], newChatText: string): string {
  const first = messages.find((message) => message.role === 'user');
  if (!first) return newChatText;
  const chars = Array.from(first.content.trim());
  return chars.length > TITLE_LENGTH ? `${chars.slice(0, TITLE_LENGTH).join('')}…` : chars.join('');
}

/** Newest first; the sort is stable, so equal times keep their order. */
export function sortByUpdated(list: AgentConversation[]): AgentConversation[] {
  return [...list].sort((a, b) => b.updatedAt - a.updatedAt);
}

export function isBlankMessage(message: AgentMessage): boolean {
  return message.content.trim() === '' && (message.reasoningContent ?? '').trim() === '';
}
