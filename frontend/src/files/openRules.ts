// What opening an entry does: preview, edit, or a refusal with a reason.
import type { FileEntry } from './types';

export const EDIT_SIZE_LIMIT = 2 * 1024 * 1024;

const IMAGE_EXTENSIONS = ['jpg', 'jpeg', 'png', 'gif', 'webp', 'svg', 'bmp'];
const VIDEO_EXTENSIONS = ['mp4', 'webm', 'ogg', 'mov'];

const UNSUPPORTED_EXTENSIONS = new Set([
  'app',
  'bundle',
  'framework',
  'plugin',
  'kext',
  'pkg',
  'dmg',
  'exe',
  'dll',
  'dylib',
  'so',
  'bin',
  'o',
  'a',
  'class',
  'jar',
  'war',
  'zip',
  'gz',
  'tgz',
  '7z',
  'rar',
  'tar',
  'pdf',
  'woff',
  'woff2',
  'ttf',
  'otf',
  'eot',
  'ico',
  'icns',
]);

type Openable = Pick<FileEntry, 'name' | 'isDirectory' | 'isPackage' | 'size'>;

/** The text after the last "." of the lower-cased name; ".bashrc" has "bashrc". */
export function extensionOf(name: string): string {
  const lower = name.toLowerCase();
  const dot = lower.lastIndexOf('.');
  return dot >= 0 ? lower.slice(dot + 1) : '';
}

export function mediaType(entry: Pick<FileEntry, 'name' | 'isDirectory'>): 'image' | 'video' | null {
  if (entry.isDirectory) return null;
  const lower = entry.name.toLowerCase();
  if (IMAGE_EXTENSIONS.some((ext) => lower.endsWith(`.${ext}`))) return 'image';
  if (VIDEO_EXTENSIONS.some((ext) => lower.endsWith(`.${ext}`))) return 'video';
  return null;
}

export function isUnsupported(entry: Openable): boolean {
  return entry.isDirectory || entry.isPackage || UNSUPPORTED_EXTENSIONS.has(extensionOf(entry.name));
}

export function isEditable(entry: Openable): boolean {
  return !isUnsupported(entry) && mediaType(entry) === null && entry.size <= EDIT_SIZE_LIMIT;
}

export type OpenDecision =
  { kind: 'preview'; type: 'image' | 'video' } | { kind: 'unsupported' } | { kind: 'too-large' } | { kind: 'edit' };

/** Media first (the size limit is for text), then the refusals. */
export function openDecision(entry: Openable): OpenDecision {
  const media = mediaType(entry);
  if (media) return { kind: 'preview', type: media };
  if (isUnsupported(entry)) return { kind: 'unsupported' };
  if (entry.size > EDIT_SIZE_LIMIT) return { kind: 'too-large' };
  return { kind: 'edit' };
}

/** The editor dialog's info bar: the path's extension in capitals, else "TXT", and the line count. */
export function fileInfo(path: string, content: string): { kind: string; lines: number } {
  const dot = path.lastIndexOf('.');
  return { kind: dot >= 0 ? path.slice(dot + 1).toUpperCase() : 'TXT', lines: content.split('\n').length };
}
