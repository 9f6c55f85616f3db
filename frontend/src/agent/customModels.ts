import { invoke } from '../shell/bridge';
import { apiKeyRefOf, upsertKey, type CustomModelConfig } from '../shell/customModelSettings';

// The stored records' rules live beside the settings store that keeps them.
export { apiKeyRefOf, createSettingsNormalizer, normalizeCustomModels, type NormalizeHooks } from '../shell/customModelSettings';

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
