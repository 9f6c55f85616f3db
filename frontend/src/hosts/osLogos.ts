// The distributions' logos, in a chunk of their own: loaded when a host first draws one.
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
import type { OsId } from './osMap';

/** The path of each distribution's logo in a 24 × 24 box. */
export const LOGO_PATHS: Partial<Record<OsId, string>> = {
  debian: siDebian.path,
  ubuntu: siUbuntu.path,
  centos: siCentos.path,
  fedora: siFedora.path,
  rhel: siRedhat.path,
  rocky: siRockylinux.path,
  almalinux: siAlmalinux.path,
  arch: siArchlinux.path,
  alpine: siAlpinelinux.path,
  opensuse: siOpensuse.path,
};
