import { beforeEach, describe, expect, it } from 'vitest';
import { installFakeBridge } from '../test/fakeBridge';
import { createSettingsStore, SETTINGS_STORAGE_KEY, type CustomModelConfig } from '../shell/settingsStore';
import { createSettingsNormalizer, deleteCustomModel, isDraftComplete, normalizeCustomModels, saveCustomModel } from './customModels';
import { loadModelList } from './modelList';
import { ApiRequestError } from './providers';

const record = (over: Record<string, unknown> = {}) => ({
  id: 'm1',
  provider: 'openai',
  baseUrl: 'https://e.test/v1',
  apiKeyRef: 'ai:m1:api-key',
  modelId: 'gpt',
  displayName: 'GPT',
  ...over,
});

describe('custom model records', () => {
  it('normalises: trims, reads unknown providers as openai, drops incomplete records', () => {
    expect(
      normalizeCustomModels([
        record({ id: ' m1 ', provider: 'anthropic', displayName: ' Claude ' }),
        record({ id: 'm2', provider: 'gemini' }),
        record({ id: 'm3', baseUrl: '  ' }),
        record({ id: 'm4', apiKeyRef: '' }),
        record({ id: '' }),
        null,
        'junk',
      ]),
    ).toEqual([
      { ...record(), provider: 'anthropic', displayName: 'Claude' },
      { ...record({ id: 'm2' }), provider: 'openai' },
    ]);
    expect(normalizeCustomModels(undefined)).toEqual([]);
  });

  it('draft completeness needs every text', () => {
    const full = { provider: 'openai' as const, baseUrl: 'u', apiKey: 'k', modelId: 'm', displayName: 'd' };
    expect(isDraftComplete(full)).toBe(true);
    for (const field of ['baseUrl', 'apiKey', 'modelId', 'displayName'] as const) {
      expect(isDraftComplete({ ...full, [field]: '  ' })).toBe(false);
    }
  });
});

describe('custom models in the desktop runtime', () => {
  let bridge: ReturnType<typeof installFakeBridge>;
  const secrets = new Map<string, string>();
  beforeEach(() => {
    secrets.clear();
    bridge = installFakeBridge()
      .on('keychain_upsert_secret', (args) => {
        const payload = args.payload as { id: string; value: string };
        secrets.set(payload.id, payload.value);
        return null;
      })
      .on('keychain_delete_entry', (args) => void secrets.delete(args.id as string));
  });

  it('saving writes the trimmed key to the credential store and only its reference to the list', async () => {
    let models: CustomModelConfig[] = [];
    const saved = await saveCustomModel(
      { provider: 'anthropic', baseUrl: ' https://a.test ', apiKey: ' sk-1 ', modelId: ' claude ', displayName: ' C ' },
      models,
      (next) => (models = next),
      () => 'uuid-1',
    );
    expect(saved).toEqual({
      id: 'uuid-1',
      provider: 'anthropic',
      baseUrl: 'https://a.test',
      apiKeyRef: 'ai:uuid-1:api-key',
      modelId: 'claude',
      displayName: 'C',
    });
    expect(bridge.calls[0]).toEqual({
      cmd: 'keychain_upsert_secret',
      args: { payload: { id: 'ai:uuid-1:api-key', label: 'C', kind: 'PASSWORD', value: 'sk-1' } },
    });
    expect(JSON.stringify(models)).not.toContain('sk-1');
    await deleteCustomModel('uuid-1', models, (next) => (models = next));
    expect(models).toEqual([]);
    expect(secrets.has('ai:uuid-1:api-key')).toBe(false);
  });

  it.each([8, 9])('settings of version %i with a plain apiKey load with the key moved out of local storage', async (version) => {
    localStorage.setItem(
      SETTINGS_STORAGE_KEY,
      JSON.stringify({ state: { language: 'en', agentCustomModels: [record({ apiKeyRef: undefined, apiKey: 'sk-old' })] }, version }),
    );
    const store = createSettingsStore({ detectLanguage: () => 'en', normalizeCustomModels: createSettingsNormalizer(() => {}) });
    await Promise.resolve();
    expect(store.getState().agentCustomModels).toEqual([record()]);
    expect(secrets.get('ai:m1:api-key')).toBe('sk-old');
    store.getState().setSyncEnabled(false);
    expect(localStorage.getItem(SETTINGS_STORAGE_KEY)).not.toContain('sk-old');
  });

  it('a key the credential store refuses is handed back instead of lost', async () => {
    bridge.on('keychain_upsert_secret', () => {
      throw "Couldn't access platform secure storage: locked";
    });
    const restored: [string, string][] = [];
    const normalize = createSettingsNormalizer((id, key) => restored.push([id, key]));
    expect(normalize([record({ apiKeyRef: '', apiKey: 'sk-keep' })])).toEqual([record()]);
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(restored).toEqual([['m1', 'sk-keep']]);
  });
});

describe('model list', () => {
  const texts = { authRequired: 'AUTH', loadModelsFailed: 'LOAD', modelUnavailable: 'NONE' };
  const cloudModel = { id: 'cloud-1', provider_kind: 'openai', display_name: 'Cloud' } as never;
  const custom = [record() as CustomModelConfig];

  it.each([
    ['signed out, no custom', null, [], async () => ({ models: [cloudModel] }), [], '', null],
    ['cloud first, then custom', 'tok', custom, async () => ({ models: [cloudModel] }), ['cloud-1', 'custom:openai:m1'], 'cloud-1', null],
    [
      '401 after the retry: auth text, custom still offered',
      'tok',
      custom,
      async () => {
        throw new ApiRequestError('Request failed with status 401', 401);
      },
      ['custom:openai:m1'],
      'custom:openai:m1',
      'AUTH',
    ],
    ['network failure message', 'tok', [], async () => Promise.reject(new TypeError('Load failed')), [], '', 'Load failed'],
    ['failure without message', 'tok', [], async () => Promise.reject(''), [], '', 'LOAD'],
    ['empty list', 'tok', [], async () => ({ models: [] }), [], '', 'NONE'],
  ])('%s', async (_name, accessToken, customConfigs, fetchCloudModels, ids, selected, error) => {
    const result = await loadModelList({ accessToken, customConfigs, selectedModelId: 'gone', fetchCloudModels, texts });
    expect(result.models.map((model) => model.id)).toEqual(ids);
    expect(result.selectedModelId).toBe(selected);
    expect(result.error).toBe(error);
  });

  it('keeps a selection that is still listed', async () => {
    const result = await loadModelList({
      accessToken: 'tok',
      customConfigs: custom,
      selectedModelId: 'custom:openai:m1',
      fetchCloudModels: async () => ({ models: [cloudModel] }),
      texts,
    });
    expect(result.selectedModelId).toBe('custom:openai:m1');
  });
});
