// Double-click handling shared by lists that open or connect on a double-click.
import type { MouseEvent } from 'react';

// WebKitGTK reports two quick right presses on one spot as a dblclick whose `button` is 0, and
// `buttons` can stay stale after a context menu; only the presses themselves tell the truth.
let lastPressButton = 0;
if (typeof window !== 'undefined') {
  window.addEventListener(
    'mousedown',
    (event) => {
      lastPressButton = event.button;
    },
    true,
  );
}

/** Wraps a double-click handler so only a primary-button double-click triggers it. */
export function onPrimaryDoubleClick<T extends Element>(handler: (event: MouseEvent<T>) => void) {
  return (event: MouseEvent<T>) => {
    if (lastPressButton !== 0) return;
    handler(event);
  };
}
