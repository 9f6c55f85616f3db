import { useFormContext, type FieldErrors } from 'react-hook-form';
import { useT, type MessageKey } from '../shell/i18n';
import type { Team } from '../account/cloudApi';
import type { FormProtocol, HostFormValues } from './hostForm';
import { Field } from './HostEditorField';
import type { HostTarget } from './useHostEditor';

const PROTOCOLS: { value: FormProtocol; key: MessageKey }[] = [
  { value: 'ssh', key: 'connections.form.protocol.ssh' },
  { value: 'telnet', key: 'connections.form.protocol.telnet' },
  { value: 'rdp', key: 'connections.form.protocol.rdp' },
];

interface Props {
  isNew: boolean;
  target: HostTarget;
  onTarget: (target: HostTarget) => void;
  targetTeamId: string;
  onTeam: (teamId: string) => void;
  teamError: string;
  teamChoices: readonly Team[];
  onProtocol: (protocol: FormProtocol) => void;
}

/** Where a new host goes (personal or a team), its protocol, name and address. */
export function HostBasicSection({ isNew, target, onTarget, targetTeamId, onTeam, teamError, teamChoices, onProtocol }: Props) {
  const t = useT();
  const { register, formState } = useFormContext<HostFormValues>();
  const errors = formState.errors as FieldErrors<HostFormValues>;
  return (
    <section className="hv-form-section">
      <h3 className="hv-form-section-title">{t(isNew ? 'connections.section.targetAndBasic' : 'connections.section.basic')}</h3>
      {isNew && (
        <div className="hv-field-row">
          <Field label={t('connections.form.targetSpace')}>
            <select
              className="text-input"
              value={target}
              onChange={(event) => onTarget(event.target.value === 'team' ? 'team' : 'personal')}
            >
              <option value="personal">{t('connections.form.target.personal')}</option>
              <option value="team">{t('connections.form.target.team')}</option>
            </select>
          </Field>
          {target === 'team' && (
            <Field label={t('connections.form.target.team')} error={teamError}>
              <select className="text-input" value={targetTeamId} onChange={(event) => onTeam(event.target.value)}>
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
        <select className="text-input" {...register('protocol', { onChange: (event) => onProtocol(event.target.value as FormProtocol) })}>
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
  );
}
