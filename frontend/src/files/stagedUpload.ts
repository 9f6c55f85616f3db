// A picked or dropped file of any size goes to the back end into a private file of its cache;
// that file is uploaded by path, with progress events. The window reads a picked file itself
// when it can (WebKit carries it by its path), and an upload may then follow it as it is
// written; otherwise the page sends it in pieces, as their bytes (no text to build, copy and
// parse on the way), and the file is uploaded once complete.
import { canInvokeWithFile, channel, invoke, invokeWithBytes, invokeWithFile } from '../shell/bridge';

/** Files up to this size still go whole, as their bytes. */
export const WHOLE_UPLOAD_LIMIT = 1024 * 1024;
/** The bytes of one piece. */
export const STAGING_CHUNK_BYTES = 3 * 1024 * 1024;

/** The [start, end) byte ranges a file of `size` bytes is sent in. */
export function chunkRanges(size: number, chunk = STAGING_CHUNK_BYTES): Array<[number, number]> {
  const ranges: Array<[number, number]> = [];
  for (let start = 0; start < size; start += chunk) ranges.push([start, Math.min(size, start + chunk)]);
  return ranges;
}

function bytesOf(blob: Blob): Promise<ArrayBuffer> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(reader.result as ArrayBuffer);
    reader.onerror = () => reject(reader.error ?? 'failed to read the file');
    reader.readAsArrayBuffer(blob);
  });
}

/**
 * Pieces on their way at once: the back end writes one while the next ones are carried. Each
 * of these carriers reads its next piece while its last one is carried (reading and carrying
 * wait on different processes), so at most twice this many pieces' bytes are held.
 */
export const STAGING_IN_FLIGHT = 4;

/**
 * Stages `file` under `fileName` and answers the staged file's path; `sent` follows the bytes
 * handed over (every piece up to there written). Call `discardStagedUpload` with the id given
 * to `onStaging` once done with it. On a failure the staged file is already gone.
 */
export async function stageUpload(
  file: Blob,
  fileName: string,
  onStaging: (stagingId: string) => void,
  sent: (bytes: number) => void,
  chunk = STAGING_CHUNK_BYTES,
  inFlight = STAGING_IN_FLIGHT,
): Promise<string> {
  const stagingId = await invoke<string>('upload_staging_begin', {});
  onStaging(stagingId);
  try {
    if (canStageWhileUploading(file)) await sendWhole(file, stagingId, sent);
    else await sendInPieces(file, stagingId, sent, chunk, inFlight);
    return await invoke<string>('upload_staging_finish', { stagingId, fileName });
  } catch (reason) {
    await discardStagedUpload(stagingId);
    throw reason;
  }
}

/** Whether the window reads `file` itself, so that an upload may follow its staging. */
export function canStageWhileUploading(file: Blob): file is File {
  return file instanceof File && canInvokeWithFile(file);
}

/** The back end's answer to a staged file it no longer has (discarded, or failed before). */
const STAGING_GONE = 'unknown staged upload';

/**
 * Stages a file the window reads itself under `fileName` and starts `upload` on the staged
 * file's path at once: the upload reads the bytes as they are written and names nothing until
 * every byte is in and checked, so the two take about as long as the slower of them. A failure
 * of either ends both (the staged file is discarded). The staging's own failure is the one
 * thrown: the upload then fails only for its sake, or finds the staged file already gone. A
 * staging that ends only because a failed upload discarded it leaves the upload's failure.
 */
export async function stageWhileUploading(file: File, fileName: string, upload: (stagedPath: string) => Promise<unknown>): Promise<void> {
  const stagingId = await invoke<string>('upload_staging_begin', {});
  let stagingFailure: { reason: unknown } | null = null;
  let uploadFailure: { reason: unknown } | null = null;
  let discarded = false;
  const discard = () => {
    if (discarded) return;
    discarded = true;
    void discardStagedUpload(stagingId);
  };
  try {
    const stagedPath = await invoke<string>('upload_staging_name', { stagingId, fileName, size: file.size });
    await Promise.all([
      sendWhole(file, stagingId, () => {}).catch((reason) => {
        if (!(uploadFailure !== null && String(reason) === STAGING_GONE)) stagingFailure = { reason };
        discard();
      }),
      upload(stagedPath).catch((reason) => {
        uploadFailure = { reason };
        discard();
      }),
    ]);
  } catch (reason) {
    stagingFailure = { reason };
  } finally {
    await discardStagedUpload(stagingId);
  }
  const failure = stagingFailure ?? uploadFailure;
  if (failure !== null) throw (failure as { reason: unknown }).reason;
}

// The window reads the file itself and reports the bytes written from the start with no gap.
async function sendWhole(file: File, stagingId: string, sent: (bytes: number) => void): Promise<void> {
  let reached = 0;
  const forward = (bytes: number) => {
    if (bytes > reached) sent((reached = bytes));
  };
  const progress = channel<{ bytes: number }>((message) => forward(message.bytes));
  try {
    await invokeWithFile('upload_staging_file', { stagingId, size: file.size, onProgress: progress }, file);
    forward(file.size);
  } finally {
    progress.close();
  }
}

async function sendInPieces(file: Blob, stagingId: string, sent: (bytes: number) => void, chunk: number, inFlight: number): Promise<void> {
  const ranges = chunkRanges(file.size, chunk);
  const written = ranges.map(() => false);
  let taken = 0;
  let reported = 0;
  let failure: { reason: unknown } | null = null;
  // The next piece and its bytes on their way; a read given up after a failure fails quietly.
  const take = () => {
    if (failure !== null || taken >= ranges.length) return null;
    const i = taken++;
    const bytes = bytesOf(file.slice(ranges[i][0], ranges[i][1]));
    bytes.catch(() => {});
    return { i, bytes };
  };
  // Each piece goes to its own offset, so the back end may write them in any order.
  const carry = async () => {
    for (let piece = take(); piece !== null;) {
      let next: ReturnType<typeof take>;
      try {
        const bytes = await piece.bytes;
        if (failure !== null) return;
        next = take();
        await invokeWithBytes('upload_staging_append', { stagingId, offset: ranges[piece.i][0] }, bytes);
      } catch (reason) {
        failure ??= { reason };
        return;
      }
      written[piece.i] = true;
      while (reported < ranges.length && written[reported]) sent(ranges[reported++][1]);
      piece = next;
    }
  };
  await Promise.all(Array.from({ length: Math.max(1, Math.min(inFlight, ranges.length)) }, carry));
  if (failure !== null) throw (failure as { reason: unknown }).reason;
}

export async function discardStagedUpload(stagingId: string): Promise<void> {
  await invoke('upload_staging_discard', { stagingId }).catch(() => {});
}
