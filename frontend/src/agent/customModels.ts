import { invoke, isDesktop } from '../shell/bridge';
import type { CustomModelConfig } from '../shell/settingsStore';

export function apiKeyRefOf(id: string): string {
  return `ai:${id}:api-key`;
}

export interface CustomModelDraft {
  provider: 'openai' | 'anthropic';
  baseUrl: string;
  apiKey: string;
  modelId: string;
  displayName: string;
}

export const EMPTY_DRAFT: CustomModelDraft = { provider: 'openai', baseUrl: '', apiKey: '', modelId: '', displayName: '' };

export function isDraftComplete(draft: CustomModelDraft): boolean {
  return [draft.baseUrl, draft.apiKey, draft.modelId, draft.displayName].every((value) => value.trim() !== '');
}

function trimmed(value: unknown): string {
  return typeof value === 'string' ? value.trim() : '';
}

export interface NormalizeHooks {
  /** Moves a plain key found in a stored record into the credential store; false keeps it where it was. */
  moveKey?: (ref: string, label: string, key: string) => boolean;
}

/**
 * Trims every field, reads any provider but "anthropic" as "openai" and drops
 * records missing a required field. A record still carrying a plain `apiKey` is
 * given its keychain reference and loses the key once `moveKey` has taken it.
 */
export function normalizeCustomModels(models: unknown, hooks: NormalizeHooks = {}): CustomModelConfig[] {
  if (!Array.isArray(models)) return [];
  const out: CustomModelConfig[] = [];
  for (const entry of models) {
    if (entry === null || typeof entry !== 'object') continue;
    const raw = entry as Record<string, unknown>;
    const record: CustomModelConfig & { apiKey?: string } = {
      id: trimmed(raw.id),
      provider: trimmed(raw.provider) === 'anthropic' ? 'anthropic' : 'openai',
      baseUrl: trimmed(raw.baseUrl),
      apiKeyRef: trimmed(raw.apiKeyRef),
      modelId: trimmed(raw.modelId),
      displayName: trimmed(raw.displayName),
    };
    const plainKey = trimmed(raw.apiKey);
    if (plainKey !== '' && record.id !== '') {
      const ref = apiKeyRefOf(record.id);
      if (hooks.moveKey?.(ref, record.displayName || record.modelId, plainKey)) record.apiKeyRef = ref;
      // Not moved (no credential store here): the record stays as it was stored.
      else record.apiKey = raw.apiKey as string;
    }
    const hasKey = record.apiKeyRef !== '' || record.apiKey !== undefined;
    if (!record.id || !record.baseUrl || !hasKey || !record.modelId || !record.displayName) continue;
    out.push(record);
  }
  return out;
}

function upsertKey(ref: string, label: string, value: string): Promise<unknown> {
  return invoke('keychain_upsert_secret', { payload: { id: ref, label, kind: 'PASSWORD', value } });
}

/**
 * The settings store's normaliser: inside the desktop shell a stored plain key goes
 * to the credential store. When that write fails the key is put back on the
 * stored record (`restore`) so it is not lost; it is tried again at the next start.
 */
export function createSettingsNormalizer(restore: (id: string, apiKey: string) => void) {
  return (models: unknown) =>
    normalizeCustomModels(models, {
      moveKey: (ref, label, key) => {
        if (!isDesktop()) return false;
        const id = ref.slice(3, -':api-key'.length);
        upsertKey(ref, label, key).catch((error) => {
          console.error('[Vorla agent] could not move a custom model key into the credential store:', String(error));
          restore(id, key);
        });
        return true;
      },
    });
}

/** Saves the draft: the key into the credential store, then the record into the list. */
export async function saveCustomModel(
  draft: CustomModelDraft,
  current: CustomModelConfig[],
  setModels: (models: CustomModelConfig[]) => void,
  newId: () => string = () => crypto.randomUUID(),
): Promise<CustomModelConfig> {
  const id = newId();
  const record: CustomModelConfig = {
    id,
    provider: draft.provider === 'anthropic' ? 'anthropic' : 'openai',
    baseUrl: draft.baseUrl.trim(),
    apiKeyRef: apiKeyRefOf(id),
    modelId: draft.modelId.trim(),
    displayName: draft.displayName.trim(),
  };
  await upsertKey(record.apiKeyRef, record.displayName, draft.apiKey.trim());
  setModels([...current, record]);
  return record;
}

/** Removes the record and its credential-store entry (a missing entry is not an error). */
export async function deleteCustomModel(
  id: string,
  current: CustomModelConfig[],
  setModels: (models: CustomModelConfig[]) => void,
): Promise<void> {
  const record = current.find((model) => model.id === id);
  setModels(current.filter((model) => model.id !== id));
  if (record?.apiKeyRef) await invoke('keychain_delete_entry', { id: record.apiKeyRef }).catch(() => {});
}

export async function readApiKey(config: CustomModelConfig): Promise<string> {
  return invoke<string>('keychain_get_secret', { id: config.apiKeyRef });
}
