// The embedded panes' sessions, one record per terminal tab, kept while the tab is open.
import { paneSession, recordPaneSession, releasePaneSession, type PaneSession } from '../shell/paneSessions';

export type EmbeddedPaneSession = PaneSession;

export const EmbeddedPaneSessions = {
  get: paneSession,
  set: (key: string, session: PaneSession) => recordPaneSession(key, session),
  delete: (key: string) => recordPaneSession(key, null),
};

/** Drops a closed tab's record and disconnects its SFTP session (failures ignored). */
export const forgetEmbeddedPaneSession: (tabId: string) => Promise<void> = releasePaneSession;
