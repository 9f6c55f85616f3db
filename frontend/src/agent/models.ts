import type { CustomModelConfig } from '../shell/settingsStore';

/** One entry of the model list, keys as the account service sends them. */
export interface AiModel {
  id: string;
  provider_kind: string;
  display_name: string;
  description: string;
  model_identifier: string;
  context_window_tokens: number;
  max_output_tokens: number;
  input_price_microyuan_per_1k: number;
  output_price_microyuan_per_1k: number;
  currency: string;
}

export interface AiBalance {
  currency: string;
  available_microyuan: number;
  available_yuan: string;
  granted_free_credit_microyuan: number;
  spent_microyuan: number;
}

export interface AiMessage {
  role: 'system' | 'user' | 'assistant';
  content: string;
}

export interface AgentChatRequest {
  model_id: string;
  messages: AiMessage[];
  max_output_tokens?: number;
}

export type AiStreamEvent =
  | { type: 'reasoning'; reasoning_text: string }
  | { type: 'delta'; text: string }
  | { type: 'usage'; remaining_balance_microyuan?: number; remaining_balance_yuan?: string }
  | { type: 'error'; text: string };

export function isCustomModel(model: Pick<AiModel, 'provider_kind'>): boolean {
  return model.provider_kind === 'custom-openai' || model.provider_kind === 'custom-anthropic';
}

export function customModelDescriptorId(config: Pick<CustomModelConfig, 'provider' | 'id'>): string {
  return `custom:${config.provider}:${config.id}`;
}

/** The list entry of a user-entered model. */
export function customModelDescriptor(config: CustomModelConfig): AiModel {
  return {
    id: customModelDescriptorId(config),
    provider_kind: config.provider === 'anthropic' ? 'custom-anthropic' : 'custom-openai',
    display_name: config.displayName || config.modelId,
    description: '',
    model_identifier: config.modelId,
    context_window_tokens: 0,
    max_output_tokens: 0,
    input_price_microyuan_per_1k: 0,
    output_price_microyuan_per_1k: 0,
    currency: '',
  };
}

/** The model the empty view shows when none is selected. */
export const FALLBACK_MODEL: Pick<AiModel, 'id' | 'display_name' | 'provider_kind' | 'model_identifier' | 'description'> = {
  id: 'builtin-gpt',
  display_name: 'GPT',
  provider_kind: 'openai',
  model_identifier: '',
  description: '',
};
