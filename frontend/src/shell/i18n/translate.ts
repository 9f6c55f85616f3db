import { en, type MessageKey } from './en';
import { zhHans } from './zhHans';

export type Language = 'en' | 'zh-Hans';
export type MessageParams = Record<string, string | number>;

const tables: Record<string, Readonly<Record<string, string>>> = { en, 'zh-Hans': zhHans };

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

/** First-start language: Chinese when any preferred browser language is a "zh" one. */
export function detectLanguage(languages: readonly string[] | undefined, language: string | undefined): Language {
  const list = languages && languages.length > 0 ? languages : language ? [language] : [];
  return list.some((entry) => entry.toLowerCase().startsWith('zh')) ? 'zh-Hans' : 'en';
}

export function detectBrowserLanguage(): Language {
  if (typeof navigator === 'undefined') return 'en';
  return detectLanguage(navigator.languages, navigator.language);
}
