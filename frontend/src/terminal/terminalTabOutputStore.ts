import { create } from 'zustand';

export const OUTPUT_LINE_LIMIT = 3000;

/** The key of a tab's bottom-panel sub-terminal. */
export const subTerminalKey = (tabId: string) => `${tabId}::bottom-terminal`;

function countLineFeeds(text: string): number {
  let count = 0;
  for (let at = text.indexOf('\n'); at !== -1; at = text.indexOf('\n', at + 1)) count++;
  return count;
}

export interface OutputBuffer {
  text: string;
  lineFeeds: number;
  /** The text holds no CR LF break (true once it has been trimmed). */
  bare?: boolean;
}

/**
 * Appends output and keeps the last 3000 pieces between line feeds. When pieces
 * are dropped the kept ones are joined with bare line feeds.
 */
export function appendOutputText(current: OutputBuffer, text: string): OutputBuffer {
  const added = countLineFeeds(text);
  const lineFeeds = current.lineFeeds + added;
  if (lineFeeds + 1 <= OUTPUT_LINE_LIMIT) return { text: current.text + text, lineFeeds, bare: false };
  // A buffer trimmed before has bare breaks already: only the new text needs them.
  // The cut is found from the end, so only the kept part is searched however much is dropped;
  // a flood's text is cut before its breaks are rewritten (a break is one line feed either way).
  const keep = OUTPUT_LINE_LIMIT - 1;
  if (added > keep) return { text: text.slice(lineFeedFromEnd(text, keep + 1) + 1).replace(/\r\n/g, '\n'), lineFeeds: keep, bare: true };
  let old = current.bare ? current.text : current.text.replace(/\r\n/g, '\n');
  const fresh = text.replace(/\r\n/g, '\n');
  if (old.endsWith('\r') && fresh.startsWith('\n')) old = old.slice(0, -1);
  return { text: old.slice(lineFeedFromEnd(old, keep - added + 1) + 1) + fresh, lineFeeds: keep, bare: true };
}

/**
 * What of `text` decides what appending it keeps: all of it, or, when it holds more line feeds
 * than a buffer keeps, only its end from the last line feed that counts. Appending that gives
 * the same buffer, and a flood held back between appends need not be kept (or counted) whole.
 */
export function decidingTail(text: string): string {
  let at = text.length;
  for (let found = 0; found < OUTPUT_LINE_LIMIT; found++) {
    at = text.lastIndexOf('\n', at - 1);
    if (at <= 0) return text;
  }
  return text.slice(at);
}

/** The index of the `n`th line feed counted from the end (the text holds at least `n`). */
function lineFeedFromEnd(text: string, n: number): number {
  let at = text.length;
  for (let found = 0; found < n; found++) at = text.lastIndexOf('\n', at - 1);
  return at;
}

export interface TerminalTabOutputState {
  /** View key (tab id, or tab id + "::bottom-terminal") to the session the view runs. */
  tabSessionIds: Readonly<Record<string, string>>;
  /** View key to its recent output, CSI sequences removed. */
  tabOutputBuffers: Readonly<Record<string, string>>;
  setTabSessionId: (key: string, id: string | null | undefined) => void;
  clearTabSessionId: (key: string) => void;
  appendTabOutput: (key: string, text: string) => void;
  clearTabOutput: (key: string) => void;
}

function without<V>(map: Readonly<Record<string, V>>, key: string): Record<string, V> {
  const next = { ...map };
  delete next[key];
  return next;
}

export function createTerminalTabOutputStore() {
  // Each buffer's line-feed count, so an append scans only the new text.
  const counted = new Map<string, OutputBuffer>();
  return create<TerminalTabOutputState>()((set, get) => ({
    tabSessionIds: {},
    tabOutputBuffers: {},
    setTabSessionId: (key, id) => set((s) => ({ tabSessionIds: id ? { ...s.tabSessionIds, [key]: id } : without(s.tabSessionIds, key) })),
    clearTabSessionId: (key) => set((s) => ({ tabSessionIds: without(s.tabSessionIds, key) })),
    appendTabOutput: (key, text) => {
      if (text === '') return;
      const current = get().tabOutputBuffers[key] ?? '';
      const known = counted.get(key);
      const base = known && known.text === current ? known : { text: current, lineFeeds: countLineFeeds(current) };
      const next = appendOutputText(base, text);
      counted.set(key, next);
      set((s) => ({ tabOutputBuffers: { ...s.tabOutputBuffers, [key]: next.text } }));
    },
    clearTabOutput: (key) => {
      counted.delete(key);
      set((s) => ({ tabOutputBuffers: without(s.tabOutputBuffers, key) }));
    },
  }));
}

export const useTerminalTabOutputStore = createTerminalTabOutputStore();
