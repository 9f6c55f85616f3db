import { Server } from 'lucide-react';
import { useEffect, useSyncExternalStore } from 'react';
import { hostIcon, OS_TABLE, type HostVisualSource, type OsId } from './osMap';

type LogoPaths = Partial<Record<OsId, string>>;

let paths: LogoPaths | null = null;
let loading = false;
const listeners = new Set<() => void>();

function loadLogos() {
  if (loading || paths) return;
  loading = true;
  import('./osLogos').then(
    (m) => {
      paths = m.LOGO_PATHS;
      for (const listener of listeners) listener();
    },
    (error: unknown) => {
      loading = false;
      console.error('The logos failed to load:', error);
    },
  );
}

function subscribe(listener: () => void) {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

/** The logos' paths once loaded; a view that draws a logo loads them. */
function useLogoPaths(needed: boolean): LogoPaths | null {
  const loaded = useSyncExternalStore(subscribe, () => paths);
  useEffect(() => {
    if (needed) loadLogos();
  }, [needed]);
  return loaded;
}

interface Props {
  host: HostVisualSource;
  size?: number;
  color?: string;
}

/** The operating-system symbol of a host: Windows for RDP, a distribution logo, or a server. */
export function OsIcon({ host, size = 14, color = 'currentColor' }: Props) {
  const icon = hostIcon(host);
  const title = icon.kind === 'logo' ? OS_TABLE[icon.os].logo : undefined;
  const logos = useLogoPaths(title !== undefined);
  if (icon.kind === 'windows') {
    return (
      <svg role="img" aria-label="Windows" width={size} height={size} viewBox="0 0 24 24" fill={color}>
        <rect x="1" y="1" width="10.5" height="10.5" />
        <rect x="12.5" y="1" width="10.5" height="10.5" />
        <rect x="1" y="12.5" width="10.5" height="10.5" />
        <rect x="12.5" y="12.5" width="10.5" height="10.5" />
      </svg>
    );
  }
  if (icon.kind === 'logo' && title !== undefined) {
    const path = logos?.[icon.os];
    return (
      <svg role="img" aria-label={title} width={size} height={size} viewBox="0 0 24 24" fill={color}>
        {path && <path d={path} />}
      </svg>
    );
  }
  return <Server aria-hidden="true" size={size} color={color} />;
}
