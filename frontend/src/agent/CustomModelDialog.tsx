import * as Dialog from '@radix-ui/react-dialog';
import { Trash2 } from 'lucide-react';
import { useEffect, useState } from 'react';
import { useT } from '../shell/i18n';
import { useSettingsStore } from '../shell/settingsStore';
import { deleteCustomModel, EMPTY_DRAFT, isDraftComplete, saveCustomModel, type CustomModelDraft } from './customModels';
import { errorText } from '../shell/errorText';

/** Adds a user's own OpenAI- or Anthropic-compatible model; a stored key is never shown again. */
export function CustomModelDialog({ open, onOpenChange }: { open: boolean; onOpenChange: (open: boolean) => void }) {
  const t = useT();
  const models = useSettingsStore((s) => s.agentCustomModels);
  const [draft, setDraft] = useState<CustomModelDraft>(EMPTY_DRAFT);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const change = (field: keyof CustomModelDraft) => (event: { target: { value: string } }) =>
    setDraft((current) => ({ ...current, [field]: event.target.value }));

  // Every opening starts from an empty draft: the parent opens the dialog through `open`, so
  // the dialog library's own open events never come, and a cancelled key is never shown again.
  useEffect(() => {
    setDraft(EMPTY_DRAFT);
    setError(null);
  }, [open]);

  const openChange = (next: boolean) => onOpenChange(next);

  const save = async () => {
    if (!isDraftComplete(draft) || saving) return;
    setSaving(true);
    setError(null);
    try {
      const settings = useSettingsStore.getState();
      await saveCustomModel(draft, settings.agentCustomModels, settings.setAgentCustomModels);
      setDraft(EMPTY_DRAFT);
      onOpenChange(false);
    } catch (reason) {
      setError(errorText(reason));
    } finally {
      setSaving(false);
    }
  };

  const remove = (id: string) => {
    const settings = useSettingsStore.getState();
    void deleteCustomModel(id, settings.agentCustomModels, settings.setAgentCustomModels);
  };

  return (
    <Dialog.Root open={open} onOpenChange={openChange}>
      <Dialog.Portal>
        <Dialog.Overlay className="dialog-overlay" />
        <Dialog.Content className="dialog dialog-small agent-model-dialog">
          <Dialog.Title className="dialog-title">{t('ai.customApiDialogTitle')}</Dialog.Title>
          <Dialog.Description className="agent-muted">{t('ai.customApiDialogDescription')}</Dialog.Description>
          {models.length > 0 && (
            <section className="agent-model-list">
              <h3>{t('ai.customModels')}</h3>
              {models.map((model) => (
                <div key={model.id} className="agent-model-row">
                  <span className="agent-model-row-name">{model.displayName}</span>
                  <span className="agent-muted mono">{model.modelId}</span>
                  <button
                    type="button"
                    className="agent-icon-button"
                    aria-label={`${t('hosts.delete')} ${model.displayName}`}
                    onClick={() => remove(model.id)}
                  >
                    <Trash2 size={14} aria-hidden="true" />
                  </button>
                </div>
              ))}
            </section>
          )}
          <label className="agent-field">
            <span>{t('ai.customApiProvider')}</span>
            <select value={draft.provider} onChange={change('provider')}>
              <option value="openai">OpenAI</option>
              <option value="anthropic">Anthropic</option>
            </select>
          </label>
          <label className="agent-field">
            <span>{t('ai.customApiModelId')}</span>
            <input value={draft.modelId} onChange={change('modelId')} placeholder={t('ai.customApiModelIdPlaceholder')} />
          </label>
          <label className="agent-field">
            <span>{t('ai.customApiDisplayName')}</span>
            <input value={draft.displayName} onChange={change('displayName')} placeholder={t('ai.customApiDisplayNamePlaceholder')} />
          </label>
          <label className="agent-field">
            <span>{t('ai.customApiBaseUrl')}</span>
            <input value={draft.baseUrl} onChange={change('baseUrl')} placeholder={t('ai.customApiBaseUrlPlaceholder')} />
          </label>
          <label className="agent-field">
            <span>{t('ai.customApiKey')}</span>
            <input
              type="password"
              autoComplete="off"
              value={draft.apiKey}
              onChange={change('apiKey')}
              placeholder={t('ai.customApiKeyPlaceholder')}
            />
          </label>
          <p className="agent-muted">{t('ai.customApiHintManual')}</p>
          {error && (
            <p className="agent-error" role="alert">
              {error}
            </p>
          )}
          <div className="dialog-actions">
            <span className="dialog-spacer" />
            <button type="button" onClick={() => openChange(false)}>
              {t('connections.actions.cancel')}
            </button>
            <button type="button" className="primary" disabled={!isDraftComplete(draft) || saving} onClick={() => void save()}>
              {t('ai.customApiSave')}
            </button>
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
