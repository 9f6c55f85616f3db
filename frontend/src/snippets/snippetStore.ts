import { create } from 'zustand';
import { isDesktop } from '../shell/bridge';
import { t } from '../shell/i18n';
import { errorText } from '../shell/errorText';
import { notifyLocalChange } from '../shell/localChanges';
import { EMPTY_FIELDS, fieldsOf, parseTagInput, terminalText, withSavedSnippet, type EditorFields } from './snippetRules';
import {
  addHistory,
  clearHistory as clearHistoryCommand,
  deleteSnippet,
  importSnippets,
  listHistory,
  listSnippets,
  upsertSnippet,
  writeToTerminal,
  type ImportMode,
  type Snippet,
  type SnippetHistoryEntry,
} from './snippetsApi';

function isJson(text: string): boolean {
  try {
    JSON.parse(text);
    return true;
  } catch {
    return false;
  }
}

/** Writes to the terminal first, then records the history entry once the write has answered. */
async function sendToTerminal(
  sessionId: string,
  command: string,
  snippetId: string | null,
  source: 'snippets' | 'history',
): Promise<SnippetHistoryEntry[] | undefined> {
  try {
    await writeToTerminal(sessionId, terminalText(command));
  } catch {
    // Not shown: the history still records what was sent.
  }
  try {
    return await addHistory(command, snippetId, source);
  } catch {
    return undefined;
  }
}

interface SnippetData {
  snippets: Snippet[];
  selectedId: string | null;
  /** The editor's fields: the selected snippet's, or a new one's. */
  fields: EditorFields;
  error: string | null;
  busy: boolean;
  history: SnippetHistoryEntry[];
}

export interface SnippetState extends SnippetData {
  /** A visit of the Snippets view: starts from nothing and, in the desktop shell, lists the snippets and the history. */
  open(): void;
  /** The view is left: answers still out no longer change what the next visit shows. */
  leave(): void;
  /** Selects a snippet (or none); another snippet than the selected one fills the fields. */
  select(id: string | null): void;
  /** Empty fields for a new snippet titled `title`. */
  startNew(title: string): void;
  setFields(fields: EditorFields): void;
  /** Saves the fields as the selected snippet (or a new one); true once saved. */
  save(): Promise<boolean>;
  remove(snippet: Snippet): Promise<void>;
  /** Sends the fields' body to the terminal session and records it. */
  send(sessionId: string): Promise<void>;
  sendAgain(sessionId: string, entry: SnippetHistoryEntry): Promise<void>;
  /** Imports an export's text; true once imported. */
  importText(text: string, mode: ImportMode): Promise<boolean>;
  /** Clears the history; true once cleared. */
  clearHistory(): Promise<boolean>;
}

const EMPTY: SnippetData = { snippets: [], selectedId: null, fields: EMPTY_FIELDS, error: null, busy: false, history: [] };

/** The Snippets view's data; the snippets and the history live in the back end, this holds a visit's copy. */
export const useSnippetStore = create<SnippetState>()((set, get) => {
  // Each visit counts up: an answer meant for an earlier visit is dropped.
  let visit = 0;
  // What the fields were last filled from: selecting it again keeps what was typed.
  let filledFrom: string | null = null;

  /** Runs `apply` only while the visit that started the work is still the current one. */
  const current = () => {
    const mine = visit;
    return (apply: () => void) => {
      if (mine === visit) apply();
    };
  };

  const select = (id: string | null, list: readonly Snippet[]) => {
    if (id !== filledFrom) {
      const snippet = id === null ? undefined : list.find((entry) => entry.id === id);
      set({ fields: snippet ? fieldsOf(snippet) : EMPTY_FIELDS });
    }
    filledFrom = id;
    set({ selectedId: id });
  };

  return {
    ...EMPTY,

    open() {
      visit++;
      filledFrom = null;
      set(EMPTY);
      if (!isDesktop()) return;
      set({ busy: true });
      const still = current();
      listSnippets()
        .then((list) =>
          still(() => {
            set({ snippets: list });
            if (list.length > 0) select(list[0].id, list);
          }),
        )
        .catch((failure) => still(() => set({ error: errorText(failure) })))
        .finally(() => still(() => set({ busy: false })));
      listHistory()
        .then((list) => still(() => set({ history: list })))
        .catch(() => {});
    },

    leave() {
      visit++;
    },

    select(id) {
      select(id, get().snippets);
    },

    startNew(title) {
      filledFrom = null;
      set({ selectedId: null, fields: { ...EMPTY_FIELDS, title }, error: null });
    },

    setFields(fields) {
      set({ fields });
    },

    async save() {
      const still = current();
      const { selectedId, fields } = get();
      set({ busy: true, error: null });
      let saved = false;
      try {
        const answer = await upsertSnippet({
          ...(selectedId !== null ? { id: selectedId } : {}),
          title: fields.title,
          description: fields.description,
          body: fields.body,
          tags: parseTagInput(fields.tags),
        });
        still(() => {
          const next = withSavedSnippet(get().snippets, answer);
          set({ snippets: next });
          notifyLocalChange();
          select(answer.id, next);
          saved = true;
        });
      } catch (failure) {
        still(() => set({ error: errorText(failure) }));
      } finally {
        still(() => set({ busy: false }));
      }
      return saved;
    },

    async remove(snippet) {
      const still = current();
      select(snippet.id, get().snippets);
      set({ busy: true, error: null });
      try {
        await deleteSnippet(snippet.id);
        still(() => {
          const next = get().snippets.filter((entry) => entry.id !== snippet.id);
          set({ snippets: next });
          select(next[0]?.id ?? null, next);
          notifyLocalChange();
        });
      } catch (failure) {
        still(() => set({ error: errorText(failure) }));
      } finally {
        still(() => set({ busy: false }));
      }
    },

    async send(sessionId) {
      const still = current();
      const { fields, selectedId } = get();
      const answer = await sendToTerminal(sessionId, fields.body, selectedId, 'snippets');
      if (answer) still(() => set({ history: answer }));
    },

    async sendAgain(sessionId, entry) {
      const still = current();
      const answer = await sendToTerminal(sessionId, entry.command, entry.snippetId ?? null, 'history');
      if (answer) still(() => set({ history: answer }));
    },

    async importText(text, mode) {
      const still = current();
      set({ busy: true, error: null });
      let imported = false;
      try {
        const list = await importSnippets(text, mode);
        still(() => {
          set({ snippets: list });
          select(list[0]?.id ?? null, list);
          imported = true;
          notifyLocalChange();
        });
      } catch (failure) {
        // Text that is not JSON at all is some other file: say so rather than the parser's words.
        still(() => set({ error: isJson(text) ? errorText(failure) : t('snippets.importNotExport') }));
      } finally {
        still(() => set({ busy: false }));
      }
      return imported;
    },

    async clearHistory() {
      const still = current();
      try {
        const history = await clearHistoryCommand();
        still(() => set({ history }));
        return true;
      } catch {
        // The dialog stays open.
        return false;
      }
    },
  };
});
