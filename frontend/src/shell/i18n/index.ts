import { useCallback, useSyncExternalStore } from 'react';
import { useSettingsStore } from '../settingsStore';
import type { MessageKey } from './en';
import { loadedLanguageCount, loadLanguage, languageLoaded, onLanguageLoaded, translate, type MessageParams } from './translate';

export type { MessageKey } from './en';
export { translate, detectLanguage, loadLanguage, languageLoaded, type Language, type MessageParams } from './translate';

export type Translate = (key: MessageKey, params?: MessageParams) => string;

// A language chosen now or loaded from the settings brings its table.
useSettingsStore.subscribe((state) => {
  if (!languageLoaded(state.language)) void loadLanguage(state.language);
});

/** Translate bound to the current language; views re-render when it changes or its table arrives. */
export function useT(): Translate {
  const language = useSettingsStore((state) => state.language);
  const loaded = useSyncExternalStore(onLanguageLoaded, loadedLanguageCount);
  // eslint-disable-next-line react-hooks/exhaustive-deps
  return useCallback((key, params) => translate(language, key, params), [language, loaded]);
}

/** Translate for code outside views: reads the language at the moment of the call. */
export function t(key: MessageKey, params?: MessageParams): string {
  return translate(useSettingsStore.getState().language, key, params);
}
