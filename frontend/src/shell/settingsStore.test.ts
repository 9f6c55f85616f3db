import { describe, expect, it, vi } from 'vitest';
import { createSettingsStore, SETTINGS_STORAGE_KEY } from './settingsStore';

function stored(): { state: Record<string, unknown>; version: number } | null {
  const text = localStorage.getItem(SETTINGS_STORAGE_KEY);
  return text === null ? null : JSON.parse(text);
}

function load(entry: unknown, detected = 'en') {
  localStorage.clear();
  if (entry !== undefined) localStorage.setItem(SETTINGS_STORAGE_KEY, JSON.stringify(entry));
  return createSettingsStore({ detectLanguage: () => detected }).getState();
}

describe('settings store loading', () => {
  const cases: {
    name: string;
    entry: unknown;
    detected?: string;
    expected: Record<string, unknown>;
  }[] = [
    {
      name: 'first start with a Chinese system uses defaults and Chinese',
      entry: undefined,
      detected: 'zh-Hans',
      expected: {
        language: 'zh-Hans',
        terminalTheme: 'vorla-dark',
        syncEnabled: true,
        autoUpdateEnabled: true,
        agentChatVisible: false,
        agentCustomModels: [],
      },
    },
    {
      name: 'version 8 with zh-CN and no autoUpdateEnabled',
      entry: { state: { language: 'zh-CN', syncEnabled: false }, version: 8 },
      expected: { language: 'zh-Hans', autoUpdateEnabled: true, syncEnabled: false, terminalTheme: 'vorla-dark' },
    },
    {
      name: 'older version without a language takes the detected one',
      entry: { state: { terminalTheme: 'dracula' }, version: 3 },
      detected: 'zh-Hans',
      expected: { language: 'zh-Hans', terminalTheme: 'dracula', agentChatVisible: false, agentCustomModels: [] },
    },
    {
      name: 'current version is laid over the defaults field by field',
      entry: { state: { language: 'en', agentChatVisible: true }, version: 9 },
      detected: 'zh-Hans',
      expected: { language: 'en', agentChatVisible: true, syncEnabled: true, terminalTheme: 'vorla-dark' },
    },
    {
      name: 'a hand-edited language stays (and reads as English)',
      entry: { state: { language: 'fr' }, version: 9 },
      expected: { language: 'fr' },
    },
    {
      name: 'zh-CN in the current version is not rewritten',
      entry: { state: { language: 'zh-CN' }, version: 9 },
      expected: { language: 'zh-CN' },
    },
  ];

  it.each(cases)('$name', ({ entry, detected, expected }) => {
    const state = load(entry, detected);
    expect(state).toMatchObject({ ...expected, hasHydrated: true });
  });

  it('writes a migrated state back at once as version 9', () => {
    load({ state: { language: 'zh-CN' }, version: 8 });
    const entry = stored();
    expect(entry?.version).toBe(9);
    expect(entry?.state).toMatchObject({ language: 'zh-Hans', autoUpdateEnabled: true, hasHydrated: true });
  });

  it('writes the whole state in the envelope after every change', () => {
    const store = createSettingsStore({ detectLanguage: () => 'en' });
    store.getState().setTerminalTheme('dracula');
    store.getState().setLanguage('zh-Hans');
    const entry = stored();
    expect(entry?.version).toBe(9);
    expect(entry?.state).toEqual({
      language: 'zh-Hans',
      terminalTheme: 'dracula',
      syncEnabled: true,
      autoUpdateEnabled: true,
      agentChatVisible: false,
      agentCustomModels: [],
      hasHydrated: true,
    });
  });

  it('keeps a chosen language across a restart', () => {
    createSettingsStore({ detectLanguage: () => 'en' })
      .getState()
      .setLanguage('zh-Hans');
    const restarted = createSettingsStore({ detectLanguage: () => 'en' });
    expect(restarted.getState().language).toBe('zh-Hans');
  });

  it('normalises the custom models through the given step on migration and on set', () => {
    const normalize = vi.fn((models: unknown) => (Array.isArray(models) ? models.slice(0, 1) : []));
    localStorage.setItem(SETTINGS_STORAGE_KEY, JSON.stringify({ state: {}, version: 8 }));
    const store = createSettingsStore({ detectLanguage: () => 'en', normalizeCustomModels: normalize });
    expect(store.getState().agentCustomModels).toEqual([]);
    const model = { id: 'a', provider: 'openai' as const, baseUrl: 'u', apiKeyRef: 'ai:a:api-key', modelId: 'm', displayName: 'd' };
    store.getState().setAgentCustomModels([model, { ...model, id: 'b' }]);
    expect(store.getState().agentCustomModels).toEqual([model]);
    expect(normalize).toHaveBeenCalledTimes(2);
  });
});
