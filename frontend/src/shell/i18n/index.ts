import { useCallback } from 'react';
import { useSettingsStore } from '../settingsStore';
import type { MessageKey } from './en';
import { translate, type MessageParams } from './translate';

export type { MessageKey } from './en';
export { translate, detectLanguage, type Language, type MessageParams } from './translate';

export type Translate = (key: MessageKey, params?: MessageParams) => string;

/** Translate bound to the current language; views re-render when it changes. */
export function useT(): Translate {
  const language = useSettingsStore((state) => state.language);
  return useCallback((key, params) => translate(language, key, params), [language]);
}

/** Translate for code outside views: reads the language at the moment of the call. */
export function t(key: MessageKey, params?: MessageParams): string {
  return translate(useSettingsStore.getState().language, key, params);
}
