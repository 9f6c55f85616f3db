import { useFormContext, type FieldErrors } from 'react-hook-form';
import { useT, type MessageKey } from '../shell/i18n';
import type { HostRecord } from './connectionStore';
import { hasStoredProxyPassword, proxyPortForType, type HostFormValues } from './hostForm';
import { Field, SavedMark } from './HostEditorField';

const PROXY_TYPES: { value: HostFormValues['proxyType']; key: MessageKey }[] = [
  { value: 'socket', key: 'connections.form.proxyType.socket' },
  { value: 'http', key: 'connections.form.proxyType.http' },
  { value: 'ssh', key: 'connections.form.proxyType.ssh' },
];

/** An SSH host's route through a SOCKS, HTTP or SSH proxy; other protocols have none. */
export function HostProxySection({ record }: { record: HostRecord | undefined }) {
  const t = useT();
  const { register, watch, setValue, getValues, formState } = useFormContext<HostFormValues>();
  const errors = formState.errors as FieldErrors<HostFormValues>;
  const protocol = watch('protocol');
  const useProxy = watch('useProxy');
  const proxyType = watch('proxyType');
  const proxyPassword = watch('proxyPassword');
  if (protocol !== 'ssh') return null;
  const showSavedProxy = hasStoredProxyPassword(record) && proxyPassword === '';
  return (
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
                  setValue('proxyPort', proxyPortForType(getValues('proxyPort'), proxyType, event.target.value), {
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
              <input className="text-input" placeholder={t('connections.form.placeholder.proxyHost')} {...register('proxyHost')} />
            </Field>
            <Field label={t('connections.form.proxyPort')} error={errors.proxyPort?.message}>
              <input className="text-input port-input" type="number" {...register('proxyPort')} />
            </Field>
          </div>
          <Field label={t('connections.form.proxyUsername')} error={errors.proxyUsername?.message}>
            <input className="text-input" placeholder={t('connections.form.placeholder.proxyUsername')} {...register('proxyUsername')} />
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
                {t(proxyType === 'ssh' ? 'connections.form.proxyPasswordHint.ssh' : 'connections.form.proxyPasswordHint.network')}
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
  );
}
