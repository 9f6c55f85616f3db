import * as Dialog from '@radix-ui/react-dialog';
import { zodResolver } from '@hookform/resolvers/zod';
import { useEffect, useEffectEvent, useMemo, useRef, useState, type ReactNode } from 'react';
import { Controller, useForm, type FieldErrors, type Resolver } from 'react-hook-form';
import { useT, type MessageKey } from '../shell/i18n';
import { useAllConnections, useConnectionStore, type HostRecord } from './connectionStore';
import { ChipInput } from './ChipInput';
import { editorSaveDeps, loadEditorOptions, type EditorOptions } from './hostEditorServices';
import {
  ENCODINGS,
  hasStoredPassword,
  hasStoredProxyPassword,
  hostFormSchema,
  initialFormValues,
  knownLabels,
  protocolDefaults,
  proxyPortForType,
  startupSnippetFor,
  UNSHOWN_ERROR_FIELDS,
  type FormProtocol,
  type HostFormValues,
} from './hostForm';
import { submitHost } from './hostSave';
import { StartupCommandInput } from './StartupCommandInput';
import { saveNewHostToTeam, teamHostFromForm } from './teamHostEditor';
import { useTeamSharingStore } from '../teams/teamSharingStore';
import './hosts.css';
import { errorText } from '../shell/errorText';

interface Props {
  open: boolean;
  /** The personal host being edited; none for a new host. */
  editingId?: string | null;
  /** A team host being edited; its save goes to `onSubmitConnection` instead of the store. */
  editingConnection?: HostRecord | null;
  onSubmitConnection?: (record: HostRecord) => Promise<void>;
  onClose: () => void;
}

const PROTOCOLS: { value: FormProtocol; key: MessageKey }[] = [
  { value: 'ssh', key: 'connections.form.protocol.ssh' },
  { value: 'telnet', key: 'connections.form.protocol.telnet' },
  { value: 'rdp', key: 'connections.form.protocol.rdp' },
];

const PROXY_TYPES: { value: HostFormValues['proxyType']; key: MessageKey }[] = [
  { value: 'socket', key: 'connections.form.proxyType.socket' },
  { value: 'http', key: 'connections.form.proxyType.http' },
  { value: 'ssh', key: 'connections.form.proxyType.ssh' },
];

function Field({ label, error, children, hint }: { label: ReactNode; error?: string; children: ReactNode; hint?: ReactNode }) {
  // Hint and error stay outside the label so the control's name is the label alone.
  return (
    <div className="field">
      <label className="field">
        <span className="field-label">{label}</span>
        {children}
      </label>
      {hint}
      {error && (
        <span className="field-error" role="alert">
          {error}
        </span>
      )}
    </div>
  );
}

function SavedMark() {
  const t = useT();
  return (
    <span className="hv-saved-mark">
      <span className="hv-saved-dot" aria-hidden="true" />
      {t('connections.form.passwordAlreadySaved')}
    </span>
  );
}

const EMPTY_OPTIONS: EditorOptions = { keys: [], snippets: [] };

export function HostEditorDialog({ open, editingId, editingConnection, onSubmitConnection, onClose }: Props) {
  const t = useT();
  const personalRecord = useConnectionStore((s) => (editingId ? s.connections.find((host) => host.id === editingId) : undefined));
  const record = editingConnection ?? personalRecord;
  const allHosts = useAllConnections();
  const isNew = record === undefined;
  const [options, setOptions] = useState<EditorOptions>(EMPTY_OPTIONS);
  const [saveError, setSaveError] = useState('');
  const [teamError, setTeamError] = useState('');
  const [target, setTarget] = useState<'personal' | 'team'>('personal');
  const [targetTeamId, setTargetTeamId] = useState('');
  const teams = useTeamSharingStore((s) => s.teams);
  const activeTeamId = useTeamSharingStore((s) => s.activeTeamId);
  const [teamTouched, setTeamTouched] = useState(false);
  const [changedElsewhere, setChangedElsewhere] = useState(false);
  // What the form was last filled from: the record's content and the active team.
  const filledFrom = useRef<{ id?: string; content: string; team: string | null } | null>(null);
  const teamChoices = useMemo(() => teams.filter((team) => team.can_write), [teams]);

  const resolver = useMemo(
    () => zodResolver(hostFormSchema(t, record), undefined, { raw: true }) as unknown as Resolver<HostFormValues>,
    [t, record],
  );
  const form = useForm<HostFormValues>({ resolver, defaultValues: initialFormValues(record) });
  const { register, handleSubmit, reset, watch, setValue, control, formState } = form;
  const errors = formState.errors as FieldErrors<HostFormValues>;
  const recordId = record?.id;
  const dirty = formState.isDirty;
  const recordContent = useMemo(() => JSON.stringify(initialFormValues(record)), [record]);

  const fillForm = useEffectEvent(() => {
    const current = editingConnection ?? useConnectionStore.getState().connections.find((host) => host.id === recordId);
    const team = useTeamSharingStore.getState().activeTeamId;
    reset(initialFormValues(current));
    filledFrom.current = { id: recordId, content: JSON.stringify(initialFormValues(current)), team };
    setSaveError('');
    setChangedElsewhere(false);
    setTarget('personal');
    setTargetTeamId(team ?? '');
    setTeamTouched(false);
  });
  useEffect(() => {
    if (open) fillForm();
  }, [open, recordId]);

  // A sync or team reload may change the edited record, or the active team, while the dialog
  // is open: an untouched form follows; typing is kept and the change is said.
  const followElsewhere = useEffectEvent(() => {
    const filled = filledFrom.current;
    if (!open || !filled || filled.id !== recordId) return;
    const contentChanged = filled.content !== recordContent;
    const teamChanged = filled.team !== activeTeamId;
    if (!contentChanged && !teamChanged) return;
    filledFrom.current = { id: recordId, content: recordContent, team: activeTeamId };
    if (contentChanged) {
      if (dirty) setChangedElsewhere(true);
      else reset(initialFormValues(record));
    }
    if (teamChanged && !teamTouched) setTargetTeamId(activeTeamId ?? '');
  });
  useEffect(() => followElsewhere(), [open, recordId, recordContent, activeTeamId]);

  useEffect(() => {
    if (!open) return;
    let live = true;
    setOptions(EMPTY_OPTIONS);
    void loadEditorOptions().then((loaded) => live && setOptions(loaded));
    return () => {
      live = false;
    };
  }, [open]);

  const groupOptions = useMemo(() => knownLabels(allHosts, 'groups'), [allHosts]);
  const tagOptions = useMemo(() => knownLabels(allHosts, 'tags'), [allHosts]);

  const protocol = watch('protocol');
  const authMethod = watch('authMethod');
  const keySource = watch('keySource');
  const useProxy = watch('useProxy');
  const proxyType = watch('proxyType');
  const password = watch('password');
  const proxyPassword = watch('proxyPassword');
  const privateKeyRef = watch('privateKeyRef');
  const startupCommand = watch('startupCommand');

  const applyProtocol = (next: FormProtocol) => {
    const patch = protocolDefaults(next, form.getValues('username'), isNew);
    for (const [key, value] of Object.entries(patch)) {
      setValue(key as keyof HostFormValues, value as never, { shouldDirty: true });
    }
  };

  const onSubmit = handleSubmit(async (values) => {
    setSaveError('');
    if (editingConnection && onSubmitConnection) {
      // The list shows a failure in its error line; the editor closes either way.
      try {
        await onSubmitConnection(
          await teamHostFromForm(editingConnection, { values, snippets: options.snippets }, editorSaveDeps(options.keys)),
        );
      } finally {
        onClose();
      }
      return;
    }
    if (isNew && target === 'team') {
      setTeamError('');
      try {
        await saveNewHostToTeam(targetTeamId, { values, snippets: options.snippets }, editorSaveDeps(options.keys));
        onClose();
      } catch (error) {
        const text = errorText(error) || t('settings.teamActionFailed');
        // Without a team the choice is what is missing: the text goes under that field.
        if (text === t('connections.form.error.teamRequired')) setTeamError(text);
        else setSaveError(text);
      }
      return;
    }
    try {
      await submitHost({ values, record, snippets: options.snippets }, editorSaveDeps(options.keys));
      onClose();
    } catch (error) {
      setSaveError(errorText(error));
    }
  });

  const unshown = UNSHOWN_ERROR_FIELDS.map((field) => errors[field]?.message).filter(Boolean) as string[];
  const errorLine = saveError || unshown[0] || '';
  const showSavedPassword = hasStoredPassword(record) && password === '';
  const showSavedProxy = hasStoredProxyPassword(record) && proxyPassword === '';
  // A team host's key travels as text, so the path field takes the key itself.
  const teamBound = (isNew && target === 'team') || record?.sourceScope === 'team';
  const keyMissing = privateKeyRef !== '' && !options.keys.some((key) => key.id === privateKeyRef);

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
          <form className="host-form" onSubmit={onSubmit} noValidate>
            <div className="host-form-columns">
              <div className="host-form-column">
                <section className="hv-form-section">
                  <h3 className="hv-form-section-title">{t(isNew ? 'connections.section.targetAndBasic' : 'connections.section.basic')}</h3>
                  {isNew && (
                    <div className="hv-field-row">
                      <Field label={t('connections.form.targetSpace')}>
                        <select
                          className="text-input"
                          value={target}
                          onChange={(event) => setTarget(event.target.value === 'team' ? 'team' : 'personal')}
                        >
                          <option value="personal">{t('connections.form.target.personal')}</option>
                          <option value="team">{t('connections.form.target.team')}</option>
                        </select>
                      </Field>
                      {target === 'team' && (
                        <Field label={t('connections.form.target.team')} error={teamError}>
                          <select
                            className="text-input"
                            value={targetTeamId}
                            onChange={(event) => {
                              setTargetTeamId(event.target.value);
                              setTeamTouched(true);
                              setTeamError('');
                            }}
                          >
                            <option value="" disabled>
                              {t('connections.form.targetTeamPlaceholder')}
                            </option>
                            {teamChoices.map((team) => (
                              <option key={team.id} value={team.id}>
                                {team.name}
                              </option>
                            ))}
                          </select>
                        </Field>
                      )}
                    </div>
                  )}
                  <Field label={t('connections.form.protocol')}>
                    <select
                      className="text-input"
                      {...register('protocol', { onChange: (event) => applyProtocol(event.target.value as FormProtocol) })}
                    >
                      {PROTOCOLS.map((item) => (
                        <option key={item.value} value={item.value}>
                          {t(item.key)}
                        </option>
                      ))}
                    </select>
                  </Field>
                  <Field label={t('connections.form.name')} error={errors.name?.message}>
                    <input className="text-input" placeholder={t('connections.form.placeholder.name')} {...register('name')} />
                  </Field>
                  <div className="hv-field-row">
                    <Field label={t('connections.form.host')} error={errors.host?.message}>
                      <input className="text-input" placeholder={t('connections.form.placeholder.host')} {...register('host')} />
                    </Field>
                    <Field label={t('connections.form.port')} error={errors.port?.message}>
                      <input className="text-input port-input" type="number" min={1} max={65535} {...register('port')} />
                    </Field>
                  </div>
                </section>
                <section className="hv-form-section">
                  <h3 className="hv-form-section-title">{t('connections.section.advancedAppearance')}</h3>
                  <Field
                    label={t('connections.form.startupCommand')}
                    hint={startupCommand.trim() !== '' && <span className="field-hint">{t('connections.form.startupCommandHint')}</span>}
                  >
                    <StartupCommandInput
                      value={startupCommand}
                      snippets={options.snippets}
                      onChange={(command) => {
                        setValue('startupCommand', command, { shouldDirty: true });
                        setValue('startupSnippetId', startupSnippetFor(command, options.snippets) ?? '');
                      }}
                    />
                  </Field>
                  <Field label={t('connections.form.encoding')}>
                    <select className="text-input" {...register('encoding')}>
                      {ENCODINGS.map((item) => (
                        <option key={item.value} value={item.value}>
                          {item.label}
                        </option>
                      ))}
                    </select>
                  </Field>
                  <div className="field">
                    <span className="field-label">{t('connections.form.group')}</span>
                    <Controller
                      control={control}
                      name="groups"
                      render={({ field }) => (
                        <ChipInput
                          label={t('connections.form.group')}
                          values={field.value}
                          onChange={field.onChange}
                          options={groupOptions}
                          placeholder={t('connections.form.placeholder.group')}
                          emptyText={t('connections.form.empty.group')}
                          createText={t('connections.form.create.group')}
                        />
                      )}
                    />
                  </div>
                  <div className="field">
                    <span className="field-label">{t('connections.form.tags')}</span>
                    <Controller
                      control={control}
                      name="tags"
                      render={({ field }) => (
                        <ChipInput
                          label={t('connections.form.tags')}
                          values={field.value}
                          onChange={field.onChange}
                          options={tagOptions}
                          placeholder={t('connections.form.placeholder.tags')}
                          emptyText={t('connections.form.empty.tags')}
                          createText={t('connections.form.create.tag')}
                        />
                      )}
                    />
                  </div>
                </section>
              </div>
              <div className="host-form-column">
                <section className="hv-form-section">
                  <h3 className="hv-form-section-title">{t('connections.section.authentication')}</h3>
                  <Field label={t('connections.form.username')} error={errors.username?.message}>
                    <input className="text-input" placeholder={t('connections.form.placeholder.username')} {...register('username')} />
                  </Field>
                  {protocol === 'rdp' && (
                    <Field label={t('connections.form.domain')}>
                      <input className="text-input" placeholder={t('connections.form.placeholder.domain')} {...register('domain')} />
                    </Field>
                  )}
                  <Field label={t('connections.form.authMethod')}>
                    <select className="text-input" {...register('authMethod')}>
                      <option value="password">{t('connections.form.auth.password')}</option>
                      {protocol === 'ssh' && <option value="key">{t('connections.form.auth.privateKey')}</option>}
                    </select>
                  </Field>
                  {(authMethod === 'password' || protocol !== 'ssh') && (
                    <Field
                      label={
                        <>
                          {t('connections.form.password')}
                          {showSavedPassword && <SavedMark />}
                        </>
                      }
                      error={showSavedPassword ? undefined : errors.password?.message}
                    >
                      <input
                        className="text-input"
                        type="password"
                        autoComplete="new-password"
                        placeholder="••••••••"
                        {...register('password')}
                      />
                    </Field>
                  )}
                  {authMethod === 'key' && protocol === 'ssh' && (
                    <div className="hv-key-block">
                      <span className="field-label">{t('connections.form.privateKey')}</span>
                      <div className="hv-segmented" role="radiogroup" aria-label={t('connections.form.privateKey')}>
                        {(
                          [
                            ['path', 'connections.form.keySource.path'],
                            ['keychain', 'connections.form.keySource.keychain'],
                            ['newKeychain', 'connections.form.keySource.newKeychain'],
                          ] as const
                        ).map(([value, key]) => (
                          <label key={value} className={`hv-segment${keySource === value ? ' hv-segment-selected' : ''}`}>
                            <input type="radio" value={value} {...register('keySource')} />
                            {t(key)}
                          </label>
                        ))}
                      </div>
                      {keySource === 'path' && (
                        <Field label={t('connections.form.keySource.path')} error={errors.privateKey?.message}>
                          {teamBound ? (
                            <textarea
                              className="text-input mono"
                              rows={4}
                              placeholder={t('connections.form.privateKeyPastePlaceholder')}
                              {...register('privateKey')}
                            />
                          ) : (
                            <input
                              className="text-input mono"
                              placeholder={t('connections.form.placeholder.privateKey')}
                              {...register('privateKey')}
                            />
                          )}
                        </Field>
                      )}
                      {keySource === 'keychain' && (
                        <Field label={t('connections.form.keySource.keychain')} error={errors.privateKeyRef?.message}>
                          <select className="text-input" {...register('privateKeyRef')}>
                            <option value="">{t('connections.form.keychainPlaceholder')}</option>
                            {keyMissing && <option value={privateKeyRef}>{privateKeyRef}</option>}
                            {options.keys.map((key) => (
                              <option key={key.id} value={key.id}>
                                {key.text}
                              </option>
                            ))}
                          </select>
                        </Field>
                      )}
                      {keySource === 'newKeychain' && (
                        <>
                          <Field label={t('connections.form.keychainLabel')} error={errors.newPrivateKeyLabel?.message}>
                            <input className="text-input" {...register('newPrivateKeyLabel')} />
                          </Field>
                          <Field label={t('connections.form.keychainType')}>
                            <select className="text-input" {...register('newPrivateKeyKind')}>
                              <option value="KEY">KEY</option>
                              <option value="FIDO2">FIDO2</option>
                            </select>
                          </Field>
                          <Field
                            label={
                              <>
                                {t('keychain.publicKey')} <span className="field-hint">{t('keychain.optional')}</span>
                              </>
                            }
                          >
                            <textarea
                              className="text-input mono"
                              rows={2}
                              placeholder="ssh-ed25519 AAAA..."
                              {...register('newPublicKey')}
                            />
                          </Field>
                          <Field
                            label={
                              <>
                                {t('connections.form.keychainValue')} <span className="field-hint">{t('keychain.required')}</span>
                              </>
                            }
                            error={errors.newPrivateKeyValue?.message}
                          >
                            <textarea
                              className="text-input mono"
                              rows={4}
                              placeholder={t('connections.form.privateKeyPastePlaceholder')}
                              {...register('newPrivateKeyValue')}
                            />
                          </Field>
                        </>
                      )}
                    </div>
                  )}
                </section>
                {protocol === 'ssh' && (
                  <section className="hv-form-section">
                    <label className="hv-toggle-row">
                      <span className="hv-form-section-title">{t('connections.section.networkProxy')}</span>
                      <input type="checkbox" role="switch" aria-label={t('connections.form.useProxy')} {...register('useProxy')} />
                    </label>
                    {useProxy && (
                      <>
                        <Field label={t('connections.form.proxyType')}>
                          <select
                            className="text-input"
                            {...register('proxyType', {
                              onChange: (event) =>
                                setValue('proxyPort', proxyPortForType(form.getValues('proxyPort'), proxyType, event.target.value), {
                                  shouldDirty: true,
                                }),
                            })}
                          >
                            {PROXY_TYPES.map((item) => (
                              <option key={item.value} value={item.value}>
                                {t(item.key)}
                              </option>
                            ))}
                          </select>
                        </Field>
                        <div className="hv-field-row">
                          <Field label={t('connections.form.proxyHost')} error={errors.proxyHost?.message}>
                            <input
                              className="text-input"
                              placeholder={t('connections.form.placeholder.proxyHost')}
                              {...register('proxyHost')}
                            />
                          </Field>
                          <Field label={t('connections.form.proxyPort')} error={errors.proxyPort?.message}>
                            <input className="text-input port-input" type="number" {...register('proxyPort')} />
                          </Field>
                        </div>
                        <Field label={t('connections.form.proxyUsername')} error={errors.proxyUsername?.message}>
                          <input
                            className="text-input"
                            placeholder={t('connections.form.placeholder.proxyUsername')}
                            {...register('proxyUsername')}
                          />
                        </Field>
                        <Field
                          label={
                            <>
                              {t('connections.form.proxyPassword')}
                              {showSavedProxy && <SavedMark />}
                            </>
                          }
                          hint={
                            <span className="field-hint">
                              {t(
                                proxyType === 'ssh'
                                  ? 'connections.form.proxyPasswordHint.ssh'
                                  : 'connections.form.proxyPasswordHint.network',
                              )}
                            </span>
                          }
                        >
                          <input
                            className="text-input"
                            type="password"
                            autoComplete="new-password"
                            placeholder="••••••••"
                            {...register('proxyPassword')}
                          />
                        </Field>
                      </>
                    )}
                  </section>
                )}
              </div>
            </div>
            <div className="host-form-footer">
              <div className="form-error" role={errorLine ? 'alert' : undefined}>
                {errorLine}
                {!errorLine && changedElsewhere && <span role="status">{t('connections.form.changedElsewhere')}</span>}
              </div>
              <button type="button" className="button" onClick={onClose}>
                {t('connections.actions.cancel')}
              </button>
              {/* Disabled while saving so a double click cannot add the host twice. */}
              <button type="submit" className="button button-primary" disabled={formState.isSubmitting}>
                {t(isNew ? 'connections.actions.addHost' : 'connections.actions.saveHost')}
              </button>
            </div>
          </form>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
