// Path rules of the file pane. Remote paths are "/"-separated; local paths may
// be drive paths ("C:\dir") on some systems, where "/" lists the drives.

export type PaneMode = 'sftp' | 'local';

const DRIVE = /^[A-Za-z]:\\?$/;
const DRIVE_PART = /^[A-Za-z]:$/;

function stripLeading(name: string, chars: RegExp): string {
  return name.replace(chars, '');
}

function toBackslashes(name: string): string {
  return stripLeading(name, /^[/\\]+/).replace(/\//g, '\\');
}

/** Join(base, name). */
export function joinPath(base: string, name: string, mode: PaneMode): string {
  if (mode === 'local' && DRIVE.test(base)) return `${base.slice(0, 2)}\\${toBackslashes(name)}`;
  if (mode === 'local' && base.includes('\\')) {
    const trimmed = base.endsWith('/') || base.endsWith('\\') ? base.slice(0, -1) : base;
    return `${trimmed}\\${toBackslashes(name)}`;
  }
  const trimmed = base === '/' ? '' : base.endsWith('/') ? base.slice(0, -1) : base;
  return `${trimmed}/${stripLeading(name, /^\/+/)}`;
}

/** The ".." row's target, or null where there is none. */
export function parentPath(path: string): string | null {
  if (path === '' || path === '/') return null;
  if (DRIVE.test(path)) return '/';
  const parts = path.split(/[/\\]/).filter((part) => part !== '');
  if (parts.length > 0 && DRIVE_PART.test(parts[0])) {
    if (parts.length === 1) return '/';
    if (parts.length === 2) return `${parts[0]}\\`;
    return `${parts[0]}\\${parts.slice(1, -1).join('\\')}`;
  }
  if (parts.length <= 1) return '/';
  return `/${parts.slice(0, -1).join('/')}`;
}

/** Where an entry goes when renamed to `name` in its own folder. */
export function renameTarget(oldPath: string, name: string, mode: PaneMode): string {
  if (mode === 'sftp') {
    const cut = oldPath.lastIndexOf('/');
    let parent = cut > 0 ? oldPath.slice(0, cut) : '/';
    if (parent.endsWith('/')) parent = parent.slice(0, -1);
    return `${parent}/${name}`;
  }
  const parts = oldPath.split(/[/\\]/).filter((part) => part !== '');
  const underDrive = /^[A-Za-z]:\\/.test(oldPath) && parts.length <= 2;
  if (underDrive) return `${oldPath.slice(0, 3)}${name}`;
  const separator = oldPath.includes('\\') ? '\\' : '/';
  let parent = parts.slice(0, -1).join(separator);
  if (separator === '/' && oldPath.startsWith('/')) parent = `/${parent}`;
  if (parent.endsWith(separator) && parent.length > 1) parent = parent.slice(0, -1);
  return parent === '/' ? `/${name}` : `${parent}${separator}${name}`;
}

/** The last part of a path, either separator. */
export function baseName(path: string): string {
  const parts = path.split(/[/\\]/).filter((part) => part !== '');
  return parts.length > 0 ? parts[parts.length - 1] : '';
}

const KIB = 1024;
const MIB = KIB * 1024;
const GIB = MIB * 1024;

/** Byte counts as the pane shows them: "512 B", "1.5 KB", "2.0 MB", "1.2 GB". */
export function sizeText(bytes: number): string {
  if (bytes < KIB) return `${bytes} B`;
  if (bytes < MIB) return `${(bytes / KIB).toFixed(1)} KB`;
  if (bytes < GIB) return `${(bytes / MIB).toFixed(1)} MB`;
  return `${(bytes / GIB).toFixed(1)} GB`;
}

/** A modification time in seconds since the epoch as local date-time text, "-" when unknown. */
export function modifiedText(seconds: number | null | undefined): string {
  if (!seconds) return '-';
  return new Date(seconds * 1000).toLocaleString();
}

/** Breadcrumb buttons of a path: each part with the path it lists. */
export function breadcrumbs(path: string): { label: string; path: string }[] {
  const parts = path.split('/').filter((part) => part !== '');
  return parts.map((label, index) => ({ label, path: `/${parts.slice(0, index + 1).join('/')}` }));
}

/** "644 (rw-r--r--)" from the SFTP permission word; "-" when unknown. */
export function permissionsText(permissions: number | null | undefined): string {
  if (permissions === null || permissions === undefined) return '-';
  const bits = permissions & 0o777;
  const letters = 'rwxrwxrwx'
    .split('')
    .map((letter, index) => (bits & (1 << (8 - index)) ? letter : '-'))
    .join('');
  return `${bits.toString(8).padStart(3, '0')} (${letters})`;
}
