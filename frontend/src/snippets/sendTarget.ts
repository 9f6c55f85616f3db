import { useConnectionStore } from '../hosts/connectionStore';
import { useShellStore } from '../shell/shellStore';
import { useTabRecencyStore, useTabStore, type TabRecord } from '../shell/tabStore';
import { useTerminalTabOutputStore } from '../terminal/terminalTabOutputStore';

/**
 * Where Send writes: the home view (and so this view) is only shown while the home
 * tab is active, so "the active tab" never has a session. Send goes to the terminal
 * tab the user was in most recently that has a connected session; the view names it.
 */

export interface SendTarget {
  tab: TabRecord;
  sessionId: string;
}

/**
 * The most recently active open terminal tab whose view runs a session and reports
 * "connected" (no report counts as connected); none otherwise. Open terminal tabs never
 * seen active come last, newest first.
 */
export function pickSendTarget(
  order: readonly string[],
  tabs: readonly TabRecord[],
  sessionOf: (tabId: string) => string | undefined,
  statusOf: (tabId: string) => string | undefined,
): SendTarget | undefined {
  const terminals = tabs.filter((tab) => tab.type === 'terminal');
  const byId = new Map(terminals.map((tab) => [tab.id, tab]));
  const candidates = [
    ...order.filter((id) => byId.has(id)),
    ...terminals
      .map((tab) => tab.id)
      .filter((id) => !order.includes(id))
      .reverse(),
  ];
  for (const tabId of candidates) {
    const sessionId = sessionOf(tabId);
    if (sessionId && (statusOf(tabId) ?? 'connected') === 'connected') return { tab: byId.get(tabId)!, sessionId };
  }
  return undefined;
}

/** The tab Send and Send again write to, with its session and, for a saved host, its address. */
export function useSendTarget(): (SendTarget & { address?: string }) | undefined {
  const order = useTabRecencyStore((s) => s.order);
  const tabs = useTabStore((s) => s.tabs);
  const sessions = useTerminalTabOutputStore((s) => s.tabSessionIds);
  const statuses = useShellStore((s) => s.connectionStatuses);
  const connections = useConnectionStore((s) => s.connections);
  const shared = useConnectionStore((s) => s.sharedConnections);
  const target = pickSendTarget(
    order,
    tabs,
    (tabId) => sessions[tabId],
    (tabId) => statuses.get(tabId),
  );
  if (!target) return undefined;
  const id = target.tab.connectionId;
  const host = id === undefined ? undefined : (connections.find((h) => h.id === id) ?? shared.find((h) => h.id === id));
  return host ? { ...target, address: `${host.username}@${host.host}:${host.port}` } : target;
}
