import { fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { onPrimaryDoubleClick } from './pointer';

describe('onPrimaryDoubleClick', () => {
  it.each([
    { case: 'a left double-click', presses: [0, 0], opens: true },
    { case: 'two quick right presses', presses: [2, 2], opens: false },
    { case: 'a middle double press', presses: [1, 1], opens: false },
    { case: 'a right press, then a left double-click', presses: [2, 0, 0], opens: true },
  ])('$case opens: $opens', ({ presses, opens }) => {
    const open = vi.fn();
    render(<div onDoubleClick={onPrimaryDoubleClick(open)}>row</div>);
    const row = screen.getByText('row');
    for (const button of presses) {
      fireEvent.mouseDown(row, { button });
      fireEvent.mouseUp(row, { button });
    }
    // The engine's dblclick says button 0 and a stale buttons mask either way.
    fireEvent.doubleClick(row, { button: 0, buttons: 2 });
    expect(open).toHaveBeenCalledTimes(opens ? 1 : 0);
  });
});
