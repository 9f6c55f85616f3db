import { useConnection } from '../hosts/connectionStore';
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
