import { useRef } from 'react';
import { useConnection, type HostRecord } from '../hosts/connectionStore';
import type { HostVisualSource } from '../hosts/osMap';

/** What the shell and the title bar read of a tab's saved host. */
export interface TabHost extends HostVisualSource {
  id: string;
  name?: string;
}

/** The saved host (personal or team) of a tab's `connectionId`. */
export function useTabHost(connectionId: string | undefined): TabHost | undefined {
  return useConnection(connectionId);
}

/**
 * The host a terminal tab runs on: the saved record, or, once that record is deleted,
 * the last copy seen. Without it the tab's view would see "no host" and start a local
 * shell in place of the remote session the user is typing into.
 */
export function useTabConnection(connectionId: string | undefined): HostRecord | undefined {
  const current = useConnection(connectionId);
  const last = useRef<{ id: string | undefined; host: HostRecord | undefined }>({ id: connectionId, host: current });
  if (last.current.id !== connectionId) last.current = { id: connectionId, host: current };
  else if (current) last.current.host = current;
  return current ?? last.current.host;
}
