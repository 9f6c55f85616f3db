// The stored custom-model records: their shape and the rules the settings store applies to
// them when it loads (the agent's dialog and providers use them too).
import { invoke, isDesktop } from './bridge';

/** A user-entered AI endpoint; its API key lives in the credential store under `apiKeyRef`. */
export interface CustomModelConfig {
  id: string;
  provider: 'openai' | 'anthropic';
  baseUrl: string;
  apiKeyRef: string;
  modelId: string;
  displayName: string;
}

export function apiKeyRefOf(id: string): string {
  return `ai:${id}:api-key`;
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

/** Writes a custom model's key into the credential store. */
export function upsertKey(ref: string, label: string, value: string): Promise<unknown> {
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
