// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { resizedPanel, type DragContext, type PanelKind } from './panelSizes';

const wide: DragContext = { width: 1600, height: 900, agentWidth: 0, leftWidth: 0 };

describe('panel resizing', () => {
  const cases: [string, PanelKind, number, number, number, DragContext, number][] = [
    ['left grows with the pointer', 'left', 240, 60, 0, wide, 300],
    ['left stops at 180', 'left', 240, -200, 0, wide, 180],
    ['left stops at 480', 'left', 240, 900, 0, wide, 480],
    ['left leaves the AI panel and 420 px', 'left', 240, 900, 0, { ...wide, width: 1100, agentWidth: 320 }, 360],
    ['left: narrow area, upper limit wins over 180', 'left', 240, 0, 0, { ...wide, width: 500 }, 80],
    ['right grows when dragged left', 'right', 320, -50, 0, wide, 370],
    ['right stops at 260', 'right', 320, 200, 0, wide, 260],
    ['right stops at 520', 'right', 320, -900, 0, wide, 520],
    ['right leaves the left panel and 420 px', 'right', 320, -900, 0, { ...wide, width: 1100, leftWidth: 300 }, 380],
    ['bottom grows when dragged up', 'bottom', 250, 0, -50, wide, 300],
    ['bottom stops at 180', 'bottom', 250, 0, 300, wide, 180],
    ['bottom stops at 420', 'bottom', 250, 0, -900, wide, 420],
    ['bottom leaves 180 px above', 'bottom', 250, 0, -900, { ...wide, height: 500 }, 320],
    ['bottom: short area, upper limit wins', 'bottom', 250, 0, 0, { ...wide, height: 300 }, 120],
  ];
  it.each(cases)('%s', (_name, kind, start, dx, dy, ctx, expected) => {
    expect(resizedPanel(kind, start, dx, dy, ctx)).toBe(expected);
  });
});
