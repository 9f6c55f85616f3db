import type { ReactNode } from 'react';
import { useT } from '../shell/i18n';

export function Field({ label, error, children, hint }: { label: ReactNode; error?: string; children: ReactNode; hint?: ReactNode }) {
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

/** The mark beside a password field whose password is already stored. */
export function SavedMark() {
  const t = useT();
  return (
    <span className="hv-saved-mark">
      <span className="hv-saved-dot" aria-hidden="true" />
      {t('connections.form.passwordAlreadySaved')}
    </span>
  );
}
