import { zodResolver } from '@hookform/resolvers/zod';
import { useEffect, useEffectEvent, useMemo, useRef, useState } from 'react';
import { useForm, type FieldErrors, type Resolver } from 'react-hook-form';
import { errorText } from '../shell/errorText';
import { useT } from '../shell/i18n';
import { useTeamSharingStore } from '../teams/teamSharingStore';
import { useAllConnections, useConnectionStore, type HostRecord } from './connectionStore';
import { editorSaveDeps, loadEditorOptions, type EditorOptions } from './hostEditorServices';
import {
  hostFormSchema,
  initialFormValues,
  knownLabels,
  protocolDefaults,
  UNSHOWN_ERROR_FIELDS,
  type FormProtocol,
  type HostFormValues,
} from './hostForm';
import { submitHost } from './hostSave';
import { saveNewHostToTeam, teamHostFromForm } from './teamHostEditor';

export interface HostEditorProps {
  open: boolean;
  /** The personal host being edited; none for a new host. */
  editingId?: string | null;
  /** A team host being edited; its save goes to `onSubmitConnection` instead of the store. */
  editingConnection?: HostRecord | null;
  onSubmitConnection?: (record: HostRecord) => Promise<void>;
  onClose: () => void;
}

export type HostTarget = 'personal' | 'team';

const EMPTY_OPTIONS: EditorOptions = { keys: [], snippets: [] };

/**
 * The host editor's state: the form filled from the edited record, the keychain keys and
 * snippets it offers, the personal-or-team choice of a new host, and the save.
 */
export function useHostEditor({ open, editingId, editingConnection, onSubmitConnection, onClose }: HostEditorProps) {
  const t = useT();
  const personalRecord = useConnectionStore((s) => (editingId ? s.connections.find((host) => host.id === editingId) : undefined));
  const record = editingConnection ?? personalRecord;
  const allHosts = useAllConnections();
  const isNew = record === undefined;
  const [options, setOptions] = useState<EditorOptions>(EMPTY_OPTIONS);
  const [saveError, setSaveError] = useState('');
  const [teamError, setTeamError] = useState('');
  const [target, setTarget] = useState<HostTarget>('personal');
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
  const { handleSubmit, reset, setValue, formState } = form;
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

  const applyProtocol = (next: FormProtocol) => {
    const patch = protocolDefaults(next, form.getValues('username'), isNew);
    for (const [key, value] of Object.entries(patch)) {
      setValue(key as keyof HostFormValues, value as never, { shouldDirty: true });
    }
  };

  const chooseTeam = (teamId: string) => {
    setTargetTeamId(teamId);
    setTeamTouched(true);
    setTeamError('');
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

  return {
    form,
    record,
    isNew,
    options,
    groupOptions,
    tagOptions,
    target,
    setTarget,
    targetTeamId,
    chooseTeam,
    teamError,
    teamChoices,
    applyProtocol,
    onSubmit,
    errorLine: saveError || unshown[0] || '',
    changedElsewhere,
    // A team host's key travels as text, so the path field takes the key itself.
    teamBound: (isNew && target === 'team') || record?.sourceScope === 'team',
  };
}
