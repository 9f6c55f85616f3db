import { invoke, isDesktop } from './bridge';

/** The local file pane's fixed session id; it has nothing to disconnect. */
export const LOCAL_FILES_SESSION_ID = '__vorla_local_files__';

export interface PaneSession {
  sessionId: string;
  connectedConnectionId: string;
  currentPath: string;
  homePath: string;
}

const sessions = new Map<string, PaneSession>();

/** The embedded file pane of a tab records (or clears) its open session here. */
export function recordPaneSession(tabId: string, session: PaneSession | null): void {
  if (session) sessions.set(tabId, session);
  else sessions.delete(tabId);
}

export function paneSession(tabId: string): PaneSession | undefined {
  return sessions.get(tabId);
}

/** Forgets a closed tab's pane session and disconnects it; failures are ignored. */
export async function releasePaneSession(tabId: string): Promise<void> {
  const session = sessions.get(tabId);
  sessions.delete(tabId);
  if (!session || session.sessionId === LOCAL_FILES_SESSION_ID || !isDesktop()) return;
  try {
    await invoke('disconnect_sftp', { sessionId: session.sessionId });
  } catch {
    // The session may already be gone; closing the tab goes on regardless.
  }
}
