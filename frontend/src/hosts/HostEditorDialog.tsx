import * as Dialog from '@radix-ui/react-dialog';
import { FormProvider } from 'react-hook-form';
import { useT } from '../shell/i18n';
import { HostAdvancedSection } from './HostAdvancedSection';
import { HostAuthSection } from './HostAuthSection';
import { HostBasicSection } from './HostBasicSection';
import { HostProxySection } from './HostProxySection';
import { useHostEditor, type HostEditorProps } from './useHostEditor';
import './hosts.css';

export function HostEditorDialog(props: HostEditorProps) {
  const { open, onClose } = props;
  const t = useT();
  const editor = useHostEditor(props);
  const { form, isNew, errorLine } = editor;

  return (
    <Dialog.Root open={open} onOpenChange={(next) => !next && onClose()}>
      <Dialog.Portal>
        <Dialog.Overlay className="modal-overlay" />
        <Dialog.Content className="modal-content host-editor">
          <Dialog.Title className="modal-title">
            {t(isNew ? 'connections.dialog.addHostTitle' : 'connections.dialog.editHostTitle')}
          </Dialog.Title>
          <Dialog.Description className="view-description">
            {t(isNew ? 'connections.dialog.addHostDescription' : 'connections.dialog.editHostDescription')}
          </Dialog.Description>
          <FormProvider {...form}>
            <form className="host-form" onSubmit={editor.onSubmit} noValidate>
              <div className="host-form-columns">
                <div className="host-form-column">
                  <HostBasicSection
                    isNew={isNew}
                    target={editor.target}
                    onTarget={editor.setTarget}
                    targetTeamId={editor.targetTeamId}
                    onTeam={editor.chooseTeam}
                    teamError={editor.teamError}
                    teamChoices={editor.teamChoices}
                    onProtocol={editor.applyProtocol}
                  />
                  <HostAdvancedSection
                    snippets={editor.options.snippets}
                    groupOptions={editor.groupOptions}
                    tagOptions={editor.tagOptions}
                  />
                </div>
                <div className="host-form-column">
                  <HostAuthSection record={editor.record} keys={editor.options.keys} teamBound={editor.teamBound} />
                  <HostProxySection record={editor.record} />
                </div>
              </div>
              <div className="host-form-footer">
                <div className="form-error" role={errorLine ? 'alert' : undefined}>
                  {errorLine}
                  {!errorLine && editor.changedElsewhere && <span role="status">{t('connections.form.changedElsewhere')}</span>}
                </div>
                <button type="button" className="button" onClick={onClose}>
                  {t('connections.actions.cancel')}
                </button>
                {/* Disabled while saving so a double click cannot add the host twice. */}
                <button type="submit" className="button button-primary" disabled={form.formState.isSubmitting}>
                  {t(isNew ? 'connections.actions.addHost' : 'connections.actions.saveHost')}
                </button>
              </div>
            </form>
          </FormProvider>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
