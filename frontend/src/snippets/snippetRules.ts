import type { MessageKey } from '../shell/i18n';
import type { Snippet, SnippetHistoryEntry } from './snippetsApi';

/** Comma-separated tags: trimmed, no empty ones, no duplicates, in default string order. */
export function parseTagInput(text: string): string[] {
  const tags = new Set(
    text
      .split(',')
      .map((piece) => piece.trim())
      .filter((piece) => piece.length > 0),
  );
  return [...tags].sort();
}

export function snippetMatches(snippet: Snippet, search: string): boolean {
  const needle = search.trim().toLowerCase();
  if (!needle) return true;
  const haystack = [snippet.title, snippet.description ?? '', snippet.body, ...snippet.tags].join(' ').toLowerCase();
  return haystack.includes(needle);
}

export function filterSnippets(snippets: readonly Snippet[], search: string): Snippet[] {
  return snippets.filter((snippet) => snippetMatches(snippet, search));
}

export function filterHistory(entries: readonly SnippetHistoryEntry[], search: string): SnippetHistoryEntry[] {
  const needle = search.trim().toLowerCase();
  if (!needle) return [...entries];
  return entries.filter((entry) => entry.command.toLowerCase().includes(needle));
}

/** What goes to the terminal: the text with one line feed at its end. */
export function terminalText(text: string): string {
  return text.endsWith('\n') ? text : `${text}\n`;
}

/** The list after a save: the entry with the same id replaced, else the snippet first; newest change first. */
export function withSavedSnippet(snippets: readonly Snippet[], saved: Snippet): Snippet[] {
  const next = snippets.some((snippet) => snippet.id === saved.id)
    ? snippets.map((snippet) => (snippet.id === saved.id ? saved : snippet))
    : [saved, ...snippets];
  // Array.prototype.sort is stable, so equal times keep their order.
  return next.sort((a, b) => b.updatedAt - a.updatedAt);
}

export interface EditorFields {
  title: string;
  description: string;
  tags: string;
  body: string;
}

export const EMPTY_FIELDS: EditorFields = { title: '', description: '', tags: '', body: '' };

export function fieldsOf(snippet: Snippet): EditorFields {
  return {
    title: snippet.title,
    description: snippet.description ?? '',
    tags: snippet.tags.join(', '),
    body: snippet.body,
  };
}

const SOURCE_KEYS: Record<string, MessageKey> = {
  snippets: 'snippets.history.source.snippets',
  history: 'snippets.history.source.history',
  terminal: 'snippets.history.source.terminal',
};

/** The message key and parameters of a history entry's source label. */
export function sourceLabel(source: string): { key: MessageKey; params?: Record<string, string> } {
  return Object.hasOwn(SOURCE_KEYS, source)
    ? { key: SOURCE_KEYS[source] }
    : { key: 'snippets.history.source.terminalFallback', params: { source } };
}
