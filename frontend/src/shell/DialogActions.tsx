// The closing row of a dialog: an optional item on the left, Cancel, then the dialog's actions.
import * as Dialog from '@radix-ui/react-dialog';
import type { ReactNode } from 'react';

export function DialogActions({ cancelLabel, lead, children }: { cancelLabel: string; lead?: ReactNode; children: ReactNode }) {
  return (
    <div className="dialog-actions">
      {lead}
      <span className="dialog-spacer" />
      <Dialog.Close asChild>
        <button type="button" className="btn">
          {cancelLabel}
        </button>
      </Dialog.Close>
      {children}
    </div>
  );
}
