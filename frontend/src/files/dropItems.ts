// Turns a page drop (files and whole folders) into upload items.
import type { UploadItem } from './transferRules';

interface FsEntry {
  isFile: boolean;
  isDirectory: boolean;
  name: string;
  file?: (success: (file: File) => void, failure?: (error: unknown) => void) => void;
  createReader?: () => { readEntries: (success: (entries: FsEntry[]) => void, failure?: (error: unknown) => void) => void };
}

async function walk(entry: FsEntry, parent: string, out: UploadItem[]): Promise<void> {
  const relativePath = parent ? `${parent}/${entry.name}` : entry.name;
  if (entry.isFile && entry.file) {
    const file = await new Promise<File>((resolve, reject) => entry.file!(resolve, reject));
    out.push({ type: 'file', relativePath, file });
    return;
  }
  if (!entry.isDirectory || !entry.createReader) return;
  out.push({ type: 'directory', relativePath });
  const reader = entry.createReader();
  // A reader hands out its children in batches until an empty one.
  for (;;) {
    const batch = await new Promise<FsEntry[]>((resolve, reject) => reader.readEntries(resolve, reject));
    if (batch.length === 0) break;
    for (const child of batch) await walk(child, relativePath, out);
  }
}

/** A picked or dropped file: its relative path when the browser gives one, else its name. */
export function fileItem(file: File): UploadItem {
  const relative = (file as File & { webkitRelativePath?: string }).webkitRelativePath;
  return { type: 'file', relativePath: relative ? relative : file.name, file };
}

export function hasFiles(data: DataTransfer | null): boolean {
  if (!data) return false;
  if (data.files && data.files.length > 0) return true;
  return Array.from(data.items ?? []).some((item) => item.kind === 'file');
}

export async function collectDropItems(data: DataTransfer): Promise<UploadItem[]> {
  const entries = Array.from(data.items ?? [])
    .map((item) => (typeof item.webkitGetAsEntry === 'function' ? (item.webkitGetAsEntry() as FsEntry | null) : null))
    .filter((entry): entry is FsEntry => entry !== null);
  if (entries.length > 0) {
    const out: UploadItem[] = [];
    for (const entry of entries) await walk(entry, '', out);
    return out;
  }
  return Array.from(data.files ?? []).map(fileItem);
}
