import type { TerminalColors } from '../terminal/themes';
import type { TerminalWidget } from '../terminal/widget';

/**
 * The terminal widget under jsdom, which cannot draw one: records what the
 * view writes and lets a test type, select and resize.
 */
export class FakeWidget implements TerminalWidget {
  cols = 80;
  rows = 24;
  written: string[] = [];
  colors: TerminalColors;
  container: HTMLElement | null = null;
  selection = '';
  focused = 0;
  cleared = 0;
  fits = 0;
  disposed = false;
  keyHandler: ((event: KeyboardEvent) => boolean) | null = null;
  private dataHandlers = new Set<(data: string) => void>();
  private pendingCallbacks: (() => void)[] = [];
  /** When false, write callbacks wait for flushWrites(). */
  autoFlush = true;

  constructor(colors: TerminalColors) {
    this.colors = colors;
  }

  open(container: HTMLElement) {
    this.container = container;
  }
  write(data: string, onWritten?: () => void) {
    this.written.push(data);
    if (!onWritten) return;
    if (this.autoFlush) onWritten();
    else this.pendingCallbacks.push(onWritten);
  }
  flushWrites() {
    for (const callback of this.pendingCallbacks.splice(0)) callback();
  }
  onData(handler: (data: string) => void) {
    this.dataHandlers.add(handler);
    return () => this.dataHandlers.delete(handler);
  }
  setKeyHandler(handler: (event: KeyboardEvent) => boolean) {
    this.keyHandler = handler;
  }
  fit() {
    this.fits++;
  }
  focus() {
    this.focused++;
  }
  clear() {
    this.cleared++;
    this.written = [];
  }
  getSelection() {
    return this.selection;
  }
  setColors(colors: TerminalColors) {
    this.colors = colors;
  }
  dispose() {
    this.disposed = true;
  }

  /** What the terminal shows, joined. */
  text(): string {
    return this.written.join('');
  }
  /** The user types (or a burst arrives from the terminal). */
  type(data: string) {
    for (const handler of [...this.dataHandlers]) handler(data);
  }
  /** A key press as the terminal sees it before handling it; true when it reaches the terminal. */
  press(init: KeyboardEventInit & { key: string }): boolean {
    return this.keyHandler ? this.keyHandler(new KeyboardEvent('keydown', init)) : true;
  }
}

export const fakeWidgets: FakeWidget[] = [];

export function createTerminalWidget(colors: TerminalColors): FakeWidget {
  const widget = new FakeWidget(colors);
  fakeWidgets.push(widget);
  return widget;
}

/** The widget of the view with that key (the container's data-terminal-key), newest first. */
export function widgetFor(key: string): FakeWidget | undefined {
  return [...fakeWidgets].reverse().find((widget) => widget.container?.dataset.terminalKey === key);
}
