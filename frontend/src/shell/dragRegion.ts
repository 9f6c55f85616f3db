import type { MouseEvent } from 'react';
import { appWindow, isDesktop } from './bridge';

/**
 * Mouse-down handler for elements that move the window: only a left press on
 * the element itself counts (tabs and buttons inside it keep their clicks); the
 * second press of a double click maximises or restores instead.
 */
export function onDragRegionMouseDown(event: MouseEvent<HTMLElement>): void {
  if (event.button !== 0 || event.target !== event.currentTarget || !isDesktop()) return;
  const action = event.detail === 2 ? appWindow.internalToggleMaximize() : appWindow.startDragging();
  action.catch((error) => console.error('Failed to drag window:', error));
}
