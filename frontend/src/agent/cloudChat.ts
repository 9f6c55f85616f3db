import { accountServiceBaseUrl, listAiModels, openAiChatStream } from '../account/cloudApi';
import type { CloudChat } from './agentPanelStore';
import type { AiBalance, AiModel } from './models';

/** The assistant's two account-service calls, through the one cloud client. */
export const cloudChat: CloudChat = {
  fetchModels: (accessToken) => listAiModels<{ models?: AiModel[]; balance?: AiBalance }>(accountServiceBaseUrl(), accessToken),
  chatStream: (accessToken, request, signal) => openAiChatStream(accountServiceBaseUrl(), accessToken, request, signal),
};
