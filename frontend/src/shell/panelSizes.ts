export type PanelKind = 'left' | 'right' | 'bottom';

/** Keeps room for the terminal beside the side panels. */
export const TERMINAL_RESERVE = 420;

// The lower limit first, the upper limit last: in a narrow main area the upper one wins.
function clamp(value: number, lower: number, upper: number): number {
  return Math.min(Math.max(value, lower), upper);
}

export interface DragContext {
  /** Main area's width and height. */
  width: number;
  height: number;
  /** The AI panel's width when it is shown, else 0. */
  agentWidth: number;
  /** The left panel's width when it is shown, else 0. */
  leftWidth: number;
}

/** The new size of a panel after the pointer moved by (dx, dy) from where the drag started. */
export function resizedPanel(kind: PanelKind, startSize: number, dx: number, dy: number, ctx: DragContext): number {
  switch (kind) {
    case 'left':
      return clamp(startSize + dx, 180, Math.min(480, ctx.width - ctx.agentWidth - TERMINAL_RESERVE));
    case 'right':
      return clamp(startSize - dx, 260, Math.min(520, ctx.width - ctx.leftWidth - TERMINAL_RESERVE));
    case 'bottom':
      return clamp(startSize - dy, 180, Math.min(420, ctx.height - 180));
  }
}
