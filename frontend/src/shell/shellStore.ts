import { create } from 'zustand';
import { currentMobileLayout } from './layout';

export type HomeSection = 'hosts' | 'keychain' | 'port-forwarding' | 'snippets' | 'known-hosts' | 'logs' | 'settings';

export interface ActiveEditor {
  path: string;
  content: string;
  onSave: (content: string) => void | Promise<void>;
}

export interface BottomPanelState {
  tab: string;
  subTab: string;
}

export interface ShellState {
  homeSection: HomeSection;
  loginDialogOpen: boolean;
  isMobileLayout: boolean;
  isHomeSidebarOpen: boolean;
  isLeftPanelVisible: boolean;
  isBottomPanelVisible: boolean;
  leftPanelWidth: number;
  agentPanelWidth: number;
  bottomPanelHeight: number;
  mountedLeftPanelTabs: ReadonlySet<string>;
  mountedBottomPanelTabs: ReadonlySet<string>;
  activeEditors: ReadonlyMap<string, ActiveEditor>;
  bottomPanelStates: ReadonlyMap<string, BottomPanelState>;
  connectionStatuses: ReadonlyMap<string, string>;
  isMaximized: boolean;

  setHomeSection: (section: HomeSection) => void;
  setLoginDialogOpen: (open: boolean) => void;
  setMobileLayout: (mobile: boolean) => void;
  setHomeSidebarOpen: (open: boolean) => void;
  toggleLeftPanel: () => void;
  toggleBottomPanel: () => void;
  setLeftPanelVisible: (visible: boolean) => void;
  setBottomPanelVisible: (visible: boolean) => void;
  setLeftPanelWidth: (width: number) => void;
  setAgentPanelWidth: (width: number) => void;
  setBottomPanelHeight: (height: number) => void;
  markLeftPanelMounted: (tabId: string) => void;
  markBottomPanelMounted: (tabId: string) => void;
  setActiveEditor: (tabId: string, editor: ActiveEditor | null) => void;
  setBottomPanelState: (tabId: string, state: BottomPanelState) => void;
  /** A report of null removes the entry (absent means "connected"). */
  setConnectionStatus: (tabId: string, status: string | null) => void;
  setMaximized: (maximized: boolean) => void;
  /** Drops every per-tab entry of a closed tab. */
  forgetTab: (tabId: string) => void;
}

function withKey<V>(map: ReadonlyMap<string, V>, key: string, value: V | null): ReadonlyMap<string, V> {
  const next = new Map(map);
  if (value === null) next.delete(key);
  else next.set(key, value);
  return next;
}

function withMember(set: ReadonlySet<string>, member: string): ReadonlySet<string> {
  return set.has(member) ? set : new Set(set).add(member);
}

function withoutMember(set: ReadonlySet<string>, member: string): ReadonlySet<string> {
  if (!set.has(member)) return set;
  const next = new Set(set);
  next.delete(member);
  return next;
}

export function createShellStore(isMobileLayout: boolean = currentMobileLayout()) {
  return create<ShellState>()((set) => ({
    homeSection: 'hosts',
    loginDialogOpen: false,
    isMobileLayout,
    isHomeSidebarOpen: false,
    isLeftPanelVisible: false,
    isBottomPanelVisible: false,
    leftPanelWidth: 240,
    agentPanelWidth: 320,
    bottomPanelHeight: 250,
    mountedLeftPanelTabs: new Set(),
    mountedBottomPanelTabs: new Set(),
    activeEditors: new Map(),
    bottomPanelStates: new Map(),
    connectionStatuses: new Map(),
    isMaximized: false,

    setHomeSection: (homeSection) => set({ homeSection }),
    setLoginDialogOpen: (loginDialogOpen) => set({ loginDialogOpen }),
    setMobileLayout: (mobile) => set((s) => ({ isMobileLayout: mobile, isHomeSidebarOpen: mobile ? s.isHomeSidebarOpen : false })),
    setHomeSidebarOpen: (isHomeSidebarOpen) => set({ isHomeSidebarOpen }),
    toggleLeftPanel: () => set((s) => ({ isLeftPanelVisible: !s.isLeftPanelVisible })),
    toggleBottomPanel: () => set((s) => ({ isBottomPanelVisible: !s.isBottomPanelVisible })),
    setLeftPanelVisible: (isLeftPanelVisible) => set({ isLeftPanelVisible }),
    setBottomPanelVisible: (isBottomPanelVisible) => set({ isBottomPanelVisible }),
    setLeftPanelWidth: (leftPanelWidth) => set({ leftPanelWidth }),
    setAgentPanelWidth: (agentPanelWidth) => set({ agentPanelWidth }),
    setBottomPanelHeight: (bottomPanelHeight) => set({ bottomPanelHeight }),
    markLeftPanelMounted: (tabId) => set((s) => ({ mountedLeftPanelTabs: withMember(s.mountedLeftPanelTabs, tabId) })),
    markBottomPanelMounted: (tabId) => set((s) => ({ mountedBottomPanelTabs: withMember(s.mountedBottomPanelTabs, tabId) })),
    setActiveEditor: (tabId, editor) => set((s) => ({ activeEditors: withKey(s.activeEditors, tabId, editor) })),
    setBottomPanelState: (tabId, state) => set((s) => ({ bottomPanelStates: withKey(s.bottomPanelStates, tabId, state) })),
    setConnectionStatus: (tabId, status) => set((s) => ({ connectionStatuses: withKey(s.connectionStatuses, tabId, status) })),
    setMaximized: (isMaximized) => set({ isMaximized }),
    forgetTab: (tabId) =>
      set((s) => ({
        mountedLeftPanelTabs: withoutMember(s.mountedLeftPanelTabs, tabId),
        mountedBottomPanelTabs: withoutMember(s.mountedBottomPanelTabs, tabId),
        activeEditors: withKey(s.activeEditors, tabId, null),
        bottomPanelStates: withKey(s.bottomPanelStates, tabId, null),
        connectionStatuses: withKey(s.connectionStatuses, tabId, null),
      })),
  }));
}

export const useShellStore = createShellStore();
