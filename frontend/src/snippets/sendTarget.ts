import { create } from 'zustand';
import { useShellStore } from '../shell/shellStore';
import { useTabStore, type TabRecord } from '../shell/tabStore';
import { useTerminalTabOutputStore } from '../terminal/terminalTabOutputStore';

/**
 * Where Send writes: the home view (and so this view) is only shown while the home
 * tab is active, so "the active tab" never has a session. Send goes to the terminal
 * tab the user was in most recently that has a connected session.
 */

interface RecencyState {
  /** Tab ids, most recently activated first. */
  order: string[];
}

export const useTabRecencyStore = create<RecencyState>()(() => ({ order: [] }));

function touch(tabId: string): void {
  const { order } = useTabRecencyStore.getState();
  if (order[0] === tabId) return;
  useTabRecencyStore.setState({ order: [tabId, ...order.filter((id) => id !== tabId)] });
}

touch(useTabStore.getState().activeTabId);
useTabStore.subscribe((state, previous) => {
  if (state.activeTabId !== previous.activeTabId) touch(state.activeTabId);
});

/**
 * The session of the most recently active open terminal tab whose view runs a
 * session and reports "connected" (no report counts as connected); none otherwise.
 * Open terminal tabs never seen active come last, newest first.
 */
export function pickSendSession(
  order: readonly string[],
  tabs: readonly TabRecord[],
  sessionOf: (tabId: string) => string | undefined,
  statusOf: (tabId: string) => string | undefined,
): string | undefined {
  const terminals = tabs.filter((tab) => tab.type === 'terminal').map((tab) => tab.id);
  const open = new Set(terminals);
  const candidates = [...order.filter((id) => open.has(id)), ...terminals.filter((id) => !order.includes(id)).reverse()];
  for (const tabId of candidates) {
    const session = sessionOf(tabId);
    if (session && (statusOf(tabId) ?? 'connected') === 'connected') return session;
  }
  return undefined;
}

/** The session Send and Send again write to, or none. */
export function useSendSession(): string | undefined {
  const order = useTabRecencyStore((s) => s.order);
  const tabs = useTabStore((s) => s.tabs);
  const sessions = useTerminalTabOutputStore((s) => s.tabSessionIds);
  const statuses = useShellStore((s) => s.connectionStatuses);
  return pickSendSession(
    order,
    tabs,
    (tabId) => sessions[tabId],
    (tabId) => statuses.get(tabId),
  );
}
