// Pure rules of uploads, drops and the progress banner.
import { joinPath, sizeText, type PaneMode } from './paths';
import type { TransferProgress } from './types';

export interface UploadItem {
  type: 'directory' | 'file';
  relativePath: string;
  file?: File;
}

/** Folders shortest path first, so parents exist before their children. */
export function folderOrder(items: UploadItem[]): UploadItem[] {
  return items.filter((item) => item.type === 'directory').sort((a, b) => a.relativePath.length - b.relativePath.length);
}

/** Where a file item goes: its folder under the current path and its own name. */
export function uploadTarget(currentPath: string, relativePath: string, mode: PaneMode): { directoryPath: string; fileName: string } {
  const parts = relativePath.split('/').filter((part) => part !== '');
  const fileName = parts.pop() ?? '';
  if (parts.length === 0) {
    const separator = mode === 'local' && currentPath.includes('\\') ? '\\' : '/';
    return { directoryPath: currentPath.endsWith(separator) ? currentPath : `${currentPath}${separator}`, fileName };
  }
  return { directoryPath: joinPath(currentPath, parts.join('/'), mode), fileName };
}

/** A transfer id: a random UUID, else a time-and-random text. */
export function newTransferId(): string {
  if (typeof crypto !== 'undefined' && typeof crypto.randomUUID === 'function') return crypto.randomUUID();
  return `transfer-${Date.now()}-${Math.random().toString(16).slice(2)}`;
}

/** Whether a progress event belongs to this pane's session and, during a transfer, to it. */
export function progressApplies(payload: TransferProgress, sessionId: string | null, activeTransferId: string | null): boolean {
  if (payload.sessionId !== sessionId) return false;
  return activeTransferId === null || payload.transferId === activeTransferId;
}

export interface BannerNumbers {
  percent: number;
  sizes: string;
  speed: string;
}

export function bannerNumbers(progress: TransferProgress): BannerNumbers {
  const { bytesTransferred, totalBytes, speedBytesPerSecond } = progress;
  const percent = totalBytes > 0 ? Math.min(100, Math.round((bytesTransferred / totalBytes) * 100)) : 0;
  const sizes = totalBytes > 0 ? `${sizeText(bytesTransferred)} / ${sizeText(totalBytes)}` : sizeText(bytesTransferred);
  return { percent, sizes, speed: `${sizeText(speedBytesPerSecond)}/s` };
}

export interface Rect {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

/** A native drop position (physical pixels) inside a page rectangle (CSS pixels). */
export function insideRect(position: { x: number; y: number }, ratio: number, rect: Rect): boolean {
  const scale = ratio > 0 ? ratio : 1;
  const x = position.x / scale;
  const y = position.y / scale;
  return x >= rect.left && x <= rect.right && y >= rect.top && y <= rect.bottom;
}
