import { Server } from 'lucide-react';
import {
  siAlmalinux,
  siAlpinelinux,
  siArchlinux,
  siCentos,
  siDebian,
  siFedora,
  siOpensuse,
  siRedhat,
  siRockylinux,
  siUbuntu,
} from 'simple-icons';
import { hostIcon, type HostVisualSource, type OsId } from './osMap';

const LOGOS: Partial<Record<OsId, { title: string; path: string }>> = {
  debian: siDebian,
  ubuntu: siUbuntu,
  centos: siCentos,
  fedora: siFedora,
  rhel: siRedhat,
  rocky: siRockylinux,
  almalinux: siAlmalinux,
  arch: siArchlinux,
  alpine: siAlpinelinux,
  opensuse: siOpensuse,
};

interface Props {
  host: HostVisualSource;
  size?: number;
  color?: string;
}

/** The operating-system symbol of a host: Windows for RDP, a distribution logo, or a server. */
export function OsIcon({ host, size = 14, color = 'currentColor' }: Props) {
  const icon = hostIcon(host);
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
  const logo = icon.kind === 'logo' ? LOGOS[icon.os] : undefined;
  if (logo) {
    return (
      <svg role="img" aria-label={logo.title} width={size} height={size} viewBox="0 0 24 24" fill={color}>
        <path d={logo.path} />
      </svg>
    );
  }
  return <Server aria-hidden="true" size={size} color={color} />;
}
