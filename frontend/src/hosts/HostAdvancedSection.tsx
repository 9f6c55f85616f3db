import { Controller, useFormContext } from 'react-hook-form';
import { useT } from '../shell/i18n';
import { ChipInput } from './ChipInput';
import type { EditorOptions } from './hostEditorServices';
import { ENCODINGS, startupSnippetFor, type HostFormValues } from './hostForm';
import { Field } from './HostEditorField';
import { StartupCommandInput } from './StartupCommandInput';

interface Props {
  snippets: EditorOptions['snippets'];
  groupOptions: string[];
  tagOptions: string[];
}

/** The startup command, the terminal's encoding, groups and tags. */
export function HostAdvancedSection({ snippets, groupOptions, tagOptions }: Props) {
  const t = useT();
  const { register, watch, setValue, control } = useFormContext<HostFormValues>();
  const startupCommand = watch('startupCommand');
  return (
    <section className="hv-form-section">
      <h3 className="hv-form-section-title">{t('connections.section.advancedAppearance')}</h3>
      <Field
        label={t('connections.form.startupCommand')}
        hint={startupCommand.trim() !== '' && <span className="field-hint">{t('connections.form.startupCommandHint')}</span>}
      >
        <StartupCommandInput
          value={startupCommand}
          snippets={snippets}
          onChange={(command) => {
            setValue('startupCommand', command, { shouldDirty: true });
            setValue('startupSnippetId', startupSnippetFor(command, snippets) ?? '');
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
  );
}
