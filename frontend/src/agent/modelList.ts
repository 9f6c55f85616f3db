import type { CustomModelConfig } from '../shell/settingsStore';
import { customModelDescriptor, type AiBalance, type AiModel } from './models';
import { isApiRequestError } from './providers';
import { errorText } from '../shell/errorText';

export interface ModelListTexts {
  authRequired: string;
  loadModelsFailed: string;
  modelUnavailable: string;
}

export interface ModelListResult {
  models: AiModel[];
  selectedModelId: string;
  error: string | null;
}

export type FetchCloudModels = (accessToken: string) => Promise<{ models?: AiModel[]; balance?: AiBalance }>;

/** Custom configs that can be offered: only those whose key lives in the credential store. */
export function usableCustomConfigs(configs: CustomModelConfig[]): CustomModelConfig[] {
  return configs.filter((config) => config.apiKeyRef !== '');
}

function failureText(error: unknown, texts: ModelListTexts): string {
  if (isApiRequestError(error) && error.status === 401) return texts.authRequired;
  return errorText(error, { elseEmpty: true }) || texts.loadModelsFailed;
}

/** The cloud models first (when signed in), then the custom ones; the selection kept when still listed. */
export async function loadModelList(input: {
  accessToken: string | null;
  customConfigs: CustomModelConfig[];
  selectedModelId: string;
  fetchCloudModels: FetchCloudModels;
  texts: ModelListTexts;
}): Promise<ModelListResult> {
  const custom = usableCustomConfigs(input.customConfigs);
  if (!input.accessToken && custom.length === 0) return { models: [], selectedModelId: '', error: null };
  const models: AiModel[] = [];
  const errors: string[] = [];
  if (input.accessToken) {
    try {
      const answer = await input.fetchCloudModels(input.accessToken);
      if (Array.isArray(answer?.models)) models.push(...answer.models);
    } catch (error) {
      errors.push(failureText(error, input.texts));
    }
  }
  models.push(...custom.map(customModelDescriptor));
  const selectedModelId = models.some((model) => model.id === input.selectedModelId) ? input.selectedModelId : (models[0]?.id ?? '');
  const error = errors.length > 0 ? errors.join(' ') : models.length === 0 ? input.texts.modelUnavailable : null;
  return { models, selectedModelId, error };
}
