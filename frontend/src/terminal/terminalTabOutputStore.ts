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
  const lineFeeds = current.lineFeeds + countLineFeeds(text);
  const excess = lineFeeds + 1 - OUTPUT_LINE_LIMIT;
  if (excess <= 0) return { text: current.text + text, lineFeeds, bare: false };
  // A buffer trimmed before has bare breaks already: only the new text needs them.
  let joined: string;
  if (current.bare) {
    const old = current.text.endsWith('\r') && text.startsWith('\n') ? current.text.slice(0, -1) : current.text;
    joined = old + text.replace(/\r\n/g, '\n');
  } else {
    joined = (current.text + text).replace(/\r\n/g, '\n');
  }
  let cut = -1;
  for (let dropped = 0; dropped < excess; dropped++) cut = joined.indexOf('\n', cut + 1);
  return { text: joined.slice(cut + 1), lineFeeds: OUTPUT_LINE_LIMIT - 1, bare: true };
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
    setTabSessionId: (key, id) =>
      set((s) => ({ tabSessionIds: id ? { ...s.tabSessionIds, [key]: id } : without(s.tabSessionIds, key) })),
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
