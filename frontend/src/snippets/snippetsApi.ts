import { invoke } from '../shell/bridge';

export interface Snippet {
  id: string;
  title: string;
  description: string | null;
  body: string;
  tags: string[];
  folder: string | null;
  createdAt: number;
  updatedAt: number;
}

export interface SnippetHistoryEntry {
  id: string;
  command: string;
  snippetId: string | null;
  source: string;
  createdAt: number;
}

export type ImportMode = 'merge' | 'replace';

export interface SnippetSavePayload {
  id?: string;
  title: string;
  description: string;
  body: string;
  tags: string[];
}

export const listSnippets = () => invoke<Snippet[]>('snippets_list');
export const listHistory = () => invoke<SnippetHistoryEntry[]>('snippets_history_list');
// The folder is never sent: the view has no folder field.
export const upsertSnippet = (payload: SnippetSavePayload) => invoke<Snippet>('snippets_upsert', { payload });
export const deleteSnippet = (id: string) => invoke<null>('snippets_delete', { id });
export const exportSnippets = () => invoke<string>('snippets_export');
export const importSnippets = (content: string, mode: ImportMode) => invoke<Snippet[]>('snippets_import', { payload: { content, mode } });
export const addHistory = (command: string, snippetId: string | null, source: string) =>
  invoke<SnippetHistoryEntry[]>('snippets_history_add', { payload: { command, snippetId, source } });
export const clearHistory = () => invoke<SnippetHistoryEntry[]>('snippets_history_clear');
export const writeToTerminal = (sessionId: string, data: string) => invoke<null>('write_to_terminal', { sessionId, data });
