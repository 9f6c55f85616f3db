import { create } from 'zustand';

export type TabType = 'home' | 'sftp' | 'terminal' | 'rdp';

export interface TabRecord {
  id: string;
  title: string;
  type: TabType;
  connectionId?: string;
  iconColor?: string;
}

export const HOME_TAB_ID = 'home';
export const SFTP_TAB_ID = 'sftp';

const FIXED_TAB_IDS = new Set([HOME_TAB_ID, SFTP_TAB_ID]);

export function initialTabs(): TabRecord[] {
  return [
    { id: HOME_TAB_ID, title: 'Home', type: 'home' },
    { id: SFTP_TAB_ID, title: 'SFTP', type: 'sftp' },
  ];
}

export function isFixedTab(id: string): boolean {
  return FIXED_TAB_IDS.has(id);
}

export interface TabState {
  tabs: TabRecord[];
  activeTabId: string;
  addTab: (tab: TabRecord) => void;
  removeTab: (id: string) => void;
  setActiveTabId: (id: string) => void;
}

export function createTabStore() {
  return create<TabState>()((set) => ({
    tabs: initialTabs(),
    activeTabId: HOME_TAB_ID,
    addTab: (tab) =>
      set((state) =>
        state.tabs.some((open) => open.id === tab.id) ? { activeTabId: tab.id } : { tabs: [...state.tabs, tab], activeTabId: tab.id },
      ),
    removeTab: (id) =>
      set((state) => {
        if (isFixedTab(id)) return state;
        const tabs = state.tabs.filter((tab) => tab.id !== id);
        if (tabs.length === state.tabs.length) return state;
        return { tabs, activeTabId: state.activeTabId === id ? HOME_TAB_ID : state.activeTabId };
      }),
    setActiveTabId: (activeTabId) => set({ activeTabId }),
  }));
}

export const useTabStore = createTabStore();

interface TabRecencyState {
  /** Tab ids, most recently activated first. */
  order: string[];
}

/**
 * Which tabs were used last, kept from the page's start: views that load later (Snippets'
 * Send) must know the terminal the user was in before they first opened.
 */
export const useTabRecencyStore = create<TabRecencyState>()(() => ({ order: [] }));

export function touchTabRecency(tabId: string): void {
  const { order } = useTabRecencyStore.getState();
  if (order[0] === tabId) return;
  useTabRecencyStore.setState({ order: [tabId, ...order.filter((id) => id !== tabId)] });
}

touchTabRecency(useTabStore.getState().activeTabId);
useTabStore.subscribe((state, previous) => {
  if (state.activeTabId !== previous.activeTabId) touchTabRecency(state.activeTabId);
});

/** A new local terminal tab; its title keeps the language it was made in. */
let lastLocalStamp = 0;

export function localTerminalTab(title: string, now: number = Date.now()): TabRecord {
  // Two clicks within one millisecond still open two tabs.
  const stamp = now > lastLocalStamp ? now : lastLocalStamp + 1;
  lastLocalStamp = stamp;
  return { id: `local-${stamp}`, title, type: 'terminal' };
}
