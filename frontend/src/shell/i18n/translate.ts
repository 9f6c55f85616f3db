import { en, type MessageKey } from './en';

export type Language = 'en' | 'zh-Hans';
export type MessageParams = Record<string, string | number>;

type Table = Readonly<Record<string, string>>;

// English is always there; another language's table is a chunk of its own, loaded when that
// language is chosen, so a start in English does not parse it.
const tables: Record<string, Table> = { en };
const loaders: Record<string, () => Promise<Table>> = {
  'zh-Hans': () => import('./zhHans').then((module) => module.zhHans),
};
const loading = new Map<string, Promise<void>>();
const listeners = new Set<() => void>();
let loadedCount = 0;

/** Whether translate() speaks `language` now (a language without a table counts: it falls back). */
export function languageLoaded(language: string): boolean {
  return Object.hasOwn(tables, language) || !Object.hasOwn(loaders, language);
}

/** Loads the table of `language`; resolves once translate() speaks it. */
export function loadLanguage(language: string): Promise<void> {
  if (languageLoaded(language)) return Promise.resolve();
  let pending = loading.get(language);
  if (!pending) {
    pending = loaders[language]().then(
      (table) => {
        tables[language] = table;
        loadedCount++;
        for (const listener of [...listeners]) listener();
      },
      (error: unknown) => {
        // A later choice of the language tries again; meanwhile the texts stay English.
        loading.delete(language);
        console.error(`Failed to load the ${language} texts:`, error);
      },
    );
    loading.set(language, pending);
  }
  return pending;
}

/** Calls `listener` whenever a language's table has arrived; returns the unsubscribe. */
export function onLanguageLoaded(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

/** How many tables have arrived since the start: changes whenever translate() learns one. */
export function loadedLanguageCount(): number {
  return loadedCount;
}

function lookup(table: Readonly<Record<string, string>> | undefined, key: string): string | undefined {
  return table && Object.hasOwn(table, key) ? table[key] : undefined;
}

/**
 * The text of `key` in `language`, else in English, else the key itself; each
 * parameter replaces the first occurrence of its "{name}" placeholder.
 */
export function translate(language: string, key: MessageKey | string, params?: MessageParams): string {
  let text = lookup(tables[language], key) ?? lookup(en, key) ?? key;
  if (params) {
    for (const [name, value] of Object.entries(params)) {
      // A replacer function keeps "$&" and friends in values literal.
      text = text.replace(`{${name}}`, () => String(value));
    }
  }
  return text;
}

/** The locale dates and relative times are written in for a UI language. */
export function dateLocale(language: string): string {
  return language === 'zh-Hans' ? 'zh-CN' : 'en-US';
}

/** First-start language: Chinese when any preferred browser language is a "zh" one. */
export function detectLanguage(languages: readonly string[] | undefined, language: string | undefined): Language {
  const list = languages && languages.length > 0 ? languages : language ? [language] : [];
  return list.some((entry) => entry.toLowerCase().startsWith('zh')) ? 'zh-Hans' : 'en';
}

export function detectBrowserLanguage(): Language {
  if (typeof navigator === 'undefined') return 'en';
  return detectLanguage(navigator.languages, navigator.language);
}
