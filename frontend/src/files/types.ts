export interface FileEntry {
  name: string;
  path: string;
  isDirectory: boolean;
  isPackage: boolean;
  size: number;
  modified: number | null;
  permissions: number | null;
}

export interface DirectoryListing {
  currentPath: string;
  homePath: string;
  entries: FileEntry[];
}

export interface SftpConnectResult {
  sessionId: string;
  homePath: string;
  currentPath: string;
}

export interface EntrySize {
  path: string;
  size: number;
}

export interface TextFileContent {
  path: string;
  content: string;
}

export interface FileDownload {
  fileName: string;
  data: number[];
}

export interface TransferProgress {
  transferId: string;
  sessionId: string;
  fileName: string;
  kind: 'upload' | 'download';
  bytesTransferred: number;
  totalBytes: number;
  speedBytesPerSecond: number;
  done: boolean;
}

/** A directory that can be entered: packages are folders that behave like files. */
export function isNavigable(entry: Pick<FileEntry, 'isDirectory' | 'isPackage'>): boolean {
  return entry.isDirectory && !entry.isPackage;
}
