import { create } from 'zustand';
import { persist, type StateStorage } from 'zustand/middleware';
import { createSettingsNormalizer, type CustomModelConfig } from './customModelSettings';
import { detectBrowserLanguage } from './i18n/translate';
import { recordList, stateRecord, typedMembers, type MemberType } from './shapes';
import { persistOptions, type LossReporter } from './storage';

export const SETTINGS_STORAGE_KEY = 'vorla-settings';
export const SETTINGS_VERSION = 9;

export type { CustomModelConfig } from './customModelSettings';

export interface SettingsData {
  language: string;
  terminalTheme: string;
  syncEnabled: boolean;
  autoUpdateEnabled: boolean;
  agentChatVisible: boolean;
  agentCustomModels: CustomModelConfig[];
  hasHydrated: boolean;
}

export interface SettingsState extends SettingsData {
  setLanguage: (language: string) => void;
  setTerminalTheme: (id: string) => void;
  setSyncEnabled: (enabled: boolean) => void;
  setAutoUpdateEnabled: (enabled: boolean) => void;
  setAgentChatVisible: (visible: boolean) => void;
  setAgentCustomModels: (models: CustomModelConfig[]) => void;
}

export interface SettingsStoreOptions {
  storage?: StateStorage;
  detectLanguage?: () => string;
  /** Normalises the custom-model list whenever it is set or migrated. */
  normalizeCustomModels?: (models: unknown) => CustomModelConfig[];
}

function keepList(models: unknown): CustomModelConfig[] {
  return Array.isArray(models) ? (models as CustomModelConfig[]) : [];
}

function defaults(language: string): SettingsData {
  return {
    language,
    terminalTheme: 'vorla-dark',
    syncEnabled: true,
    autoUpdateEnabled: true,
    agentChatVisible: false,
    agentCustomModels: [],
    hasHydrated: false,
  };
}

/** The one migration step: any stored version becomes version 9. */
export function migrateSettings(
  stored: unknown,
  detectLanguage: () => string,
  normalizeCustomModels: (models: unknown) => CustomModelConfig[] = keepList,
): Partial<SettingsData> {
  const state: Record<string, unknown> = stored !== null && typeof stored === 'object' ? { ...(stored as Record<string, unknown>) } : {};
  state.hasHydrated = true;
  if (state.language === 'zh-CN') state.language = 'zh-Hans';
  else if (state.language === undefined) state.language = detectLanguage();
  if (state.terminalTheme === undefined) state.terminalTheme = 'vorla-dark';
  if (state.syncEnabled === undefined) state.syncEnabled = true;
  if (state.autoUpdateEnabled === undefined) state.autoUpdateEnabled = true;
  if (state.agentChatVisible === undefined) state.agentChatVisible = false;
  state.agentCustomModels = normalizeCustomModels(state.agentCustomModels);
  return state as Partial<SettingsData>;
}

const SETTINGS_MEMBER_TYPES: Readonly<Record<string, MemberType>> = {
  language: 'string',
  terminalTheme: 'string',
  syncEnabled: 'boolean',
  autoUpdateEnabled: 'boolean',
  agentChatVisible: 'boolean',
  hasHydrated: 'boolean',
};

/** The shape check of loaded settings: members of the wrong type read as absent (the defaults stay). */
export function checkStoredSettings(state: unknown, lost: LossReporter): SettingsState {
  const settings = typedMembers(stateRecord(state, lost), SETTINGS_MEMBER_TYPES, lost);
  if (settings.agentCustomModels !== undefined) settings.agentCustomModels = recordList(settings.agentCustomModels, lost);
  return settings as unknown as SettingsState;
}

export function createSettingsStore(options: SettingsStoreOptions = {}) {
  const detect = options.detectLanguage ?? detectBrowserLanguage;
  const normalize = options.normalizeCustomModels ?? keepList;
  const store = create<SettingsState>()(
    persist(
      (set) => ({
        ...defaults(detect()),
        setLanguage: (language) => set({ language }),
        setTerminalTheme: (terminalTheme) => set({ terminalTheme }),
        setSyncEnabled: (syncEnabled) => set({ syncEnabled }),
        setAutoUpdateEnabled: (autoUpdateEnabled) => set({ autoUpdateEnabled }),
        setAgentChatVisible: (agentChatVisible) => set({ agentChatVisible }),
        setAgentCustomModels: (models) => set({ agentCustomModels: normalize(models) }),
      }),
      persistOptions<SettingsState, SettingsState>({
        name: SETTINGS_STORAGE_KEY,
        version: SETTINGS_VERSION,
        storage: options.storage,
        migrate: (stored) => migrateSettings(stored, detect, normalize) as SettingsState,
        shape: checkStoredSettings,
        // Loaded, whatever was stored (nothing, or a value that could not be read).
        merge: (stored, current) => ({ ...current, ...(stored as Partial<SettingsState>), hasHydrated: true }),
      }),
    ),
  );
  const markHydrated = () => {
    if (!store.getState().hasHydrated) store.setState({ hasHydrated: true });
    // An entry of the current version skips the migration: a plain key left in it still moves.
    const loaded = store.getState().agentCustomModels;
    if (Array.isArray(loaded) && loaded.some((model) => typeof (model as { apiKey?: unknown }).apiKey === 'string')) {
      store.setState({ agentCustomModels: normalize(loaded) });
    }
  };
  if (store.persist.hasHydrated()) markHydrated();
  else store.persist.onFinishHydration(markHydrated);
  return store;
}

export type SettingsStore = ReturnType<typeof createSettingsStore>;

export const useSettingsStore: SettingsStore = createSettingsStore({
  normalizeCustomModels: createSettingsNormalizer((id, apiKey) =>
    // The credential store refused the key: keep it on the stored record rather than lose it.
    useSettingsStore.setState((state) => ({
      agentCustomModels: state.agentCustomModels.map((model) =>
        model.id === id ? ({ ...model, apiKeyRef: '', apiKey } as CustomModelConfig) : model,
      ),
    })),
  ),
});
