import { useFormContext, type FieldErrors } from 'react-hook-form';
import { useT } from '../shell/i18n';
import type { HostRecord } from './connectionStore';
import { hasStoredPassword, type HostFormValues, type KeyOption } from './hostForm';
import { Field, SavedMark } from './HostEditorField';

const KEY_SOURCES = [
  ['path', 'connections.form.keySource.path'],
  ['keychain', 'connections.form.keySource.keychain'],
  ['newKeychain', 'connections.form.keySource.newKeychain'],
] as const;

interface Props {
  record: HostRecord | undefined;
  keys: readonly KeyOption[];
  /** A team host's key travels as text, so the path field takes the key itself. */
  teamBound: boolean;
}

/** The user name, the domain of a remote desktop, and the password or private key. */
export function HostAuthSection({ record, keys, teamBound }: Props) {
  const t = useT();
  const { register, watch, formState } = useFormContext<HostFormValues>();
  const errors = formState.errors as FieldErrors<HostFormValues>;
  const protocol = watch('protocol');
  const authMethod = watch('authMethod');
  const password = watch('password');
  const showSavedPassword = hasStoredPassword(record) && password === '';
  return (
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
          <input className="text-input" type="password" autoComplete="new-password" placeholder="••••••••" {...register('password')} />
        </Field>
      )}
      {authMethod === 'key' && protocol === 'ssh' && <PrivateKeyFields keys={keys} teamBound={teamBound} />}
    </section>
  );
}

/** Where the private key comes from: a path (a team host: the key's text), a keychain key, or a new keychain key. */
function PrivateKeyFields({ keys, teamBound }: Omit<Props, 'record'>) {
  const t = useT();
  const { register, watch, formState } = useFormContext<HostFormValues>();
  const errors = formState.errors as FieldErrors<HostFormValues>;
  const keySource = watch('keySource');
  const privateKeyRef = watch('privateKeyRef');
  const keyMissing = privateKeyRef !== '' && !keys.some((key) => key.id === privateKeyRef);
  return (
    <div className="hv-key-block">
      <span className="field-label">{t('connections.form.privateKey')}</span>
      <div className="hv-segmented" role="radiogroup" aria-label={t('connections.form.privateKey')}>
        {KEY_SOURCES.map(([value, key]) => (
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
            <input className="text-input mono" placeholder={t('connections.form.placeholder.privateKey')} {...register('privateKey')} />
          )}
        </Field>
      )}
      {keySource === 'keychain' && (
        <Field label={t('connections.form.keySource.keychain')} error={errors.privateKeyRef?.message}>
          <select className="text-input" {...register('privateKeyRef')}>
            <option value="">{t('connections.form.keychainPlaceholder')}</option>
            {keyMissing && <option value={privateKeyRef}>{privateKeyRef}</option>}
            {keys.map((key) => (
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
            <textarea className="text-input mono" rows={2} placeholder="ssh-ed25519 AAAA..." {...register('newPublicKey')} />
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
  );
}
