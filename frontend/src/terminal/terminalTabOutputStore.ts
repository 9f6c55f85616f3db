import { create } from 'zustand';

/** Each open terminal view's current session id, by view key (memory only). */
export interface TerminalTabOutputState {
  tabSessionIds: Record<string, string>;
  setTabSessionId: (key: string, id: string | undefined) => void;
  clearTabSessionId: (key: string) => void;
}

export const useTerminalTabOutputStore = create<TerminalTabOutputState>()((set) => ({
  tabSessionIds: {},
  setTabSessionId: (key, id) =>
    set((s) => {
      const next = { ...s.tabSessionIds };
      if (id) next[key] = id;
      else delete next[key];
      return { tabSessionIds: next };
    }),
  clearTabSessionId: (key) =>
    set((s) => {
      const next = { ...s.tabSessionIds };
      delete next[key];
      return { tabSessionIds: next };
    }),
}));
