import { beforeEach, describe, expect, it } from 'vitest';
import { installFakeBridge, type FakeBridge } from '../test/fakeBridge';
import { resetStores } from '../test/stores';
import { uploadItems } from './paneOps';
import { createFilePane, LOCAL_FILES_SESSION_ID } from './paneStore';
import { chunkRanges, stageUpload, stageWhileUploading, WHOLE_UPLOAD_LIMIT } from './stagedUpload';

let bridge: FakeBridge;

// A back end that writes each piece at its offset, as the real one does in the staged file.
// `delay` answers a piece after that many ms (by its index), so later pieces may finish first.
function stagingBackEnd(failAppendAt = -1, delay: (piece: number) => number = () => 0, failFile = false) {
  let staged = Buffer.alloc(0);
  let appends = 0;
  let open = 0;
  let most = 0;
  let answered = 0;
  bridge.on('upload_staging_begin', () => 'stage-1');
  bridge.on('upload_staging_append', (args) => {
    const piece = appends++;
    if (piece === failAppendAt) throw 'No space left on device (os error 28)';
    const bytes = Buffer.from(args.data as Uint8Array);
    const offset = Number(args.offset);
    open++;
    most = Math.max(most, open);
    return new Promise((resolve) =>
      setTimeout(() => {
        if (staged.length < offset + bytes.length) staged = Buffer.concat([staged, Buffer.alloc(offset + bytes.length - staged.length)]);
        bytes.copy(staged, offset);
        open--;
        answered++;
        resolve(null);
      }, delay(piece)),
    );
  });
  // A picked file read whole by the window: written in two halves, each reported on the channel.
  bridge.on('upload_staging_file', async (args) => {
    if (failFile) throw 'the file changed while it was read';
    const bytes = await new Promise<Buffer>((resolve) => {
      const reader = new FileReader();
      reader.onload = () => resolve(Buffer.from(reader.result as ArrayBuffer));
      reader.readAsArrayBuffer(args.file as File);
    });
    const channel = Number(String(args.onProgress).replace('__CHANNEL__:', ''));
    staged = Buffer.alloc(bytes.length);
    for (const end of [bytes.length >> 1, bytes.length]) {
      bytes.copy(staged, 0, 0, end);
      bridge.__channel(channel, JSON.stringify({ bytes: end }));
    }
    return null;
  });
  bridge.on('upload_staging_finish', (args) => `/cache/upload-staging/stage-1/${String(args.fileName)}`);
  bridge.on('upload_staging_name', (args) => `/cache/upload-staging/stage-1/${String(args.fileName)}`);
  return { bytes: () => new Uint8Array(staged), mostInFlight: () => most, answered: () => answered };
}

const bytesOf = (size: number) => Uint8Array.from({ length: size }, (_, i) => (i * 7 + (i >> 8)) & 0xff);
const commandsOf = () => bridge.calls.map((c) => c.cmd).filter((c) => !c.endsWith('list_directory'));

beforeEach(() => {
  resetStores();
  bridge = installFakeBridge();
});

describe('staged uploads', () => {
  it.each([
    { size: 0, chunk: 3, ranges: [] },
    { size: 1, chunk: 3, ranges: [[0, 1]] },
    { size: 3, chunk: 3, ranges: [[0, 3]] },
    {
      size: 4,
      chunk: 3,
      ranges: [
        [0, 3],
        [3, 4],
      ],
    },
    {
      size: 9,
      chunk: 3,
      ranges: [
        [0, 3],
        [3, 6],
        [6, 9],
      ],
    },
  ])('cuts $size bytes into pieces of $chunk: every byte once, in order', ({ size, chunk, ranges }) => {
    expect(chunkRanges(size, chunk)).toEqual(ranges);
  });

  it.each([
    { size: 0, chunk: 6 },
    { size: 5, chunk: 6 },
    { size: 6, chunk: 6 },
    { size: 7, chunk: 6 },
    { size: 1000, chunk: 999 },
    { size: 1000, chunk: 7 },
  ])('hands over $size bytes in pieces of $chunk exactly as they are', async ({ size, chunk }) => {
    const staged = stagingBackEnd();
    const bytes = bytesOf(size);
    const progress: number[] = [];
    const path = await stageUpload(
      new Blob([bytes]),
      'a b.bin',
      () => {},
      (n) => progress.push(n),
      chunk,
    );
    expect(path).toBe('/cache/upload-staging/stage-1/a b.bin');
    expect(staged.bytes()).toEqual(bytes);
    expect(progress).toEqual(chunkRanges(size, chunk).map(([, end]) => end));
    expect(bridge.calls.at(-1)).toEqual({ cmd: 'upload_staging_finish', args: { stagingId: 'stage-1', fileName: 'a b.bin' } });
  });

  it.each([
    { order: 'in order', delay: () => 0 },
    { order: 'later pieces first', delay: (piece: number) => (piece % 4 === 0 ? 30 : 0) },
    { order: 'reversed within a window', delay: (piece: number) => 40 - (piece % 4) * 10 },
  ])('keeps several pieces on their way ($order): every byte at its place, progress only forwards', async ({ delay }) => {
    const staged = stagingBackEnd(-1, delay);
    const bytes = bytesOf(1000);
    const progress: number[] = [];
    await stageUpload(
      new Blob([bytes]),
      'f',
      () => {},
      (n) => progress.push(n),
      90,
      3,
    );
    expect(staged.bytes()).toEqual(bytes);
    // Each piece's end once, in order: the banner never shows bytes a gap lies behind.
    expect(progress).toEqual(chunkRanges(1000, 90).map(([, end]) => end));
    expect(staged.mostInFlight()).toBe(3);
    // The pieces go as their bytes, not as text.
    expect(bridge.calls.find((c) => c.cmd === 'upload_staging_append')?.args.data).toBeInstanceOf(Uint8Array);
  });

  it.each([{ inFlight: 1 }, { inFlight: 3 }])(
    'reads the next pieces while $inFlight are carried, holding at most twice that many',
    async ({ inFlight }) => {
      const staged = stagingBackEnd(-1, () => 20);
      const bytes = bytesOf(1000);
      const file = new Blob([bytes]);
      const slice = file.slice.bind(file);
      const heldAtSlice: number[] = [];
      file.slice = (start?: number, end?: number) => {
        heldAtSlice.push(heldAtSlice.length + 1 - staged.answered());
        return slice(start, end);
      };
      await stageUpload(
        file,
        'f',
        () => {},
        () => {},
        50,
        inFlight,
      );
      expect(staged.bytes()).toEqual(bytes);
      // Before the first piece was answered, the next ones were already being read...
      expect(Math.max(...heldAtSlice)).toBe(2 * inFlight);
      // ...and never more than one piece ahead of each carrier.
      expect(heldAtSlice.every((held) => held <= 2 * inFlight)).toBe(true);
    },
  );

  it.each([
    { what: 'a picked file goes whole', failFile: false },
    { what: 'a whole file that fails is discarded', failFile: true },
  ])('$what when the window reads it: its progress, then named or nothing named', async ({ failFile }) => {
    const staged = stagingBackEnd(-1, () => 0, failFile);
    const bytes = bytesOf(1001);
    const progress: number[] = [];
    const staging = stageUpload(
      new File([bytes], 'p.bin'),
      'p.bin',
      () => {},
      (n) => progress.push(n),
      90,
    );
    if (failFile) {
      await expect(staging).rejects.toBe('the file changed while it was read');
      expect(commandsOf()).toEqual(['upload_staging_begin', 'upload_staging_file', 'upload_staging_discard']);
    } else {
      expect(await staging).toBe('/cache/upload-staging/stage-1/p.bin');
      expect(staged.bytes()).toEqual(bytes);
      expect(progress).toEqual([500, 1001]);
      expect(commandsOf()).toEqual(['upload_staging_begin', 'upload_staging_file', 'upload_staging_finish']);
      expect(bridge.calls[1].args).toMatchObject({ stagingId: 'stage-1', size: 1001 });
    }
    expect(bridge.openChannels()).toBe(0);
  });

  it.each([
    { what: 'both go through', failFile: false, uploadFails: false, thrown: null },
    { what: 'the staging fails', failFile: true, uploadFails: false, thrown: 'the file changed while it was read' },
    { what: 'the upload fails', failFile: false, uploadFails: true, thrown: 'Permission denied' },
    // The window gave up and removed the staged file before the upload opened it: the upload's
    // answer comes first, the staging's reason is the one shown.
    {
      what: 'the staging fails, the upload finding its file gone',
      failFile: true,
      uploadFails: true,
      thrown: 'the file changed while it was read',
    },
  ])('an upload that follows its staging: $what', async ({ failFile, uploadFails, thrown }) => {
    const staged = stagingBackEnd(-1, () => 0, failFile);
    const bytes = bytesOf(1001);
    let uploadedPath: string | null = null;
    const run = stageWhileUploading(new File([bytes], 'p.bin'), 'p b.bin', async (path) => {
      uploadedPath = path;
      if (uploadFails) throw failFile ? 'No such file or directory (os error 2)' : 'Permission denied';
    });
    if (thrown === null) await run;
    else await expect(run).rejects.toBe(thrown);
    expect(uploadedPath).toBe('/cache/upload-staging/stage-1/p b.bin');
    expect(bridge.calls.find((c) => c.cmd === 'upload_staging_name')?.args).toEqual({
      stagingId: 'stage-1',
      fileName: 'p b.bin',
      size: 1001,
    });
    if (!failFile) expect(staged.bytes()).toEqual(bytes);
    // Discarded in every case; the window's reading ends with it.
    expect(commandsOf().at(-1)).toBe('upload_staging_discard');
    expect(commandsOf()).not.toContain('upload_staging_finish');
    expect(bridge.openChannels()).toBe(0);
  });

  it('discards the staged file when a piece fails, and names nothing', async () => {
    stagingBackEnd(1);
    await expect(
      stageUpload(
        new Blob([bytesOf(10)]),
        'x',
        () => {},
        () => {},
        4,
      ),
    ).rejects.toBe('No space left on device (os error 28)');
    expect(bridge.calls.map((c) => c.cmd)).toEqual([
      'upload_staging_begin',
      'upload_staging_append',
      'upload_staging_append',
      'upload_staging_discard',
    ]);
  });

  it.each([
    {
      mode: 'sftp' as const,
      staged: ['upload_staging_begin', 'upload_staging_name', 'upload_staging_file'],
      // The upload's own progress events drive the banner.
      bannerFollowsStaging: false,
      then: {
        cmd: 'sftp_upload_local_paths',
        args: { sessionId: 'term-1', directoryPath: '/srv/sub', localPaths: ['/cache/upload-staging/stage-1/big.bin'] },
      },
    },
    {
      mode: 'local' as const,
      staged: ['upload_staging_begin', 'upload_staging_file', 'upload_staging_finish'],
      bannerFollowsStaging: true,
      then: {
        cmd: 'local_download_to_local',
        args: { sessionId: LOCAL_FILES_SESSION_ID, remotePath: '/cache/upload-staging/stage-1/big.bin', localPath: '/srv/sub/big.bin' },
      },
    },
  ])(
    'a large file in $mode mode is staged, uploaded by path with its transfer id, then discarded',
    async ({ mode, staged: staging, bannerFollowsStaging, then }) => {
      const staged = stagingBackEnd();
      bridge.on('sftp_list_directory', (args) => ({ currentPath: args.path, homePath: '/srv', entries: [] }));
      bridge.on('local_list_directory', (args) => ({ currentPath: args.path, homePath: '/srv', entries: [] }));
      const pane = createFilePane({ localMode: mode === 'local' });
      pane.store.setState({ sessionId: mode === 'local' ? LOCAL_FILES_SESSION_ID : 'term-1', currentPath: '/srv', homePath: '/srv' });
      const seen: Array<number | undefined> = [];
      pane.store.subscribe((s) => seen.push(s.progress?.bytesTransferred));
      const bytes = bytesOf(WHOLE_UPLOAD_LIMIT + 5);
      await uploadItems(pane, [
        { type: 'file', relativePath: 'small.txt', file: new File(['hi'], 'small.txt') },
        { type: 'file', relativePath: 'sub/big.bin', file: new File([bytes], 'big.bin') },
      ]);
      expect(pane.store.getState().error).toBeNull();
      expect(staged.bytes()).toEqual(bytes);
      const commands = commandsOf();
      expect(commands[0]).toMatch(/upload_file$/);
      // Over SFTP the upload starts while the window still reads the file.
      expect(commands.slice(1, -1).sort()).toEqual([...staging, then.cmd].sort());
      expect(commands.indexOf(then.cmd)).toBeGreaterThan(commands.indexOf(staging[1]));
      expect(commands.at(-1)).toBe('upload_staging_discard');
      const call = bridge.calls.find((c) => c.cmd === then.cmd)!;
      expect(call.args).toMatchObject(then.args);
      expect(typeof call.args.transferId).toBe('string');
      // The banner started at once (and followed the staging up to the whole size where the
      // copy comes after it), and the record is gone at the end.
      expect(seen).toContain(0);
      expect(seen.includes(bytes.length)).toBe(bannerFollowsStaging);
      expect(pane.store.getState()).toMatchObject({ transferring: false, progress: null, activeTransferId: null });
    },
  );
});
