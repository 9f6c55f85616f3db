import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge, type FakeBridge } from '../test/fakeBridge';
import { resetStores } from '../test/stores';
import { checkForUpdates, downloadAndInstall, startupUpdate, updateFailureText, updatePromptText } from './updateFlow';
import { downloadProgress, useUpdateStatusStore } from './updateStatusStore';

const OFFER = { rid: 7, currentVersion: '0.1.0', version: '0.2.0', date: '2026-12-01', body: '  Faster transfers.\n' };

/** A fake shell updater: the offer `check` answers, and the progress events a download sends. */
function fakeUpdater(bridge: FakeBridge, offer: unknown, events: unknown[] = [], failWith?: unknown) {
  bridge.on('plugin:updater|check', () => offer);
  bridge.on('plugin:updater|download_and_install', (args) => {
    const id = Number(String(args.onEvent).split(':')[1]);
    for (const event of events) bridge.__channel(id, JSON.stringify(event));
    if (failWith !== undefined) throw failWith;
    return null;
  });
}

describe('update flow', () => {
  let bridge: FakeBridge;
  beforeEach(() => {
    resetStores();
    bridge = installFakeBridge();
  });
  afterEach(() => {
    delete window.__VORLA_IPC__;
  });

  it('answers unsupported outside the shell and calls nothing', async () => {
    delete window.__VORLA_IPC__;
    expect(await checkForUpdates()).toEqual({ kind: 'unsupported' });
    expect(await downloadAndInstall()).toEqual({ kind: 'unsupported' });
    expect(useUpdateStatusStore.getState().status).toBe('idle');
  });

  it.each(['checking', 'downloading', 'installing'] as const)('refuses a second operation while %s', async (status) => {
    fakeUpdater(bridge, OFFER);
    useUpdateStatusStore.setState({ status });
    expect(await checkForUpdates()).toEqual({ kind: 'busy' });
    expect(await downloadAndInstall()).toEqual({ kind: 'busy' });
    expect(bridge.calls).toEqual([]);
    expect(useUpdateStatusStore.getState().status).toBe(status);
  });

  it('reports an offered release and closes its handle', async () => {
    fakeUpdater(bridge, OFFER);
    expect(await checkForUpdates()).toEqual({ kind: 'available', version: '0.2.0', currentVersion: '0.1.0', releaseNotes: OFFER.body });
    const s = useUpdateStatusStore.getState();
    expect(s).toMatchObject({
      status: 'available',
      currentVersion: '0.1.0',
      availableVersion: '0.2.0',
      releaseDate: '2026-12-01',
      releaseNotes: OFFER.body,
      lastError: null,
    });
    expect(s.lastCheckedAt).not.toBeNull();
    expect(bridge.calls.at(-1)).toEqual({ cmd: 'plugin:resources|close', args: { rid: 7 } });
  });

  it('reports up to date without a current version when nothing newer is offered', async () => {
    fakeUpdater(bridge, null);
    expect(await checkForUpdates()).toEqual({ kind: 'up-to-date' });
    expect(useUpdateStatusStore.getState()).toMatchObject({ status: 'up-to-date', currentVersion: null, availableVersion: null });
    expect(bridge.commands()).toEqual(['plugin:updater|check']);
  });

  it('downloads with a running total, ends installing and keeps the handle', async () => {
    const seen: number[] = [];
    fakeUpdater(bridge, OFFER, [
      { event: 'Started', data: { contentLength: 300 } },
      { event: 'Progress', data: { chunkLength: 100 } },
      { event: 'Progress', data: { chunkLength: 200 } },
      { event: 'Finished' },
    ]);
    const unsubscribe = useUpdateStatusStore.subscribe((s) => s.status === 'downloading' && seen.push(s.downloadedBytes));
    expect(await downloadAndInstall()).toEqual({ kind: 'installing', version: '0.2.0' });
    unsubscribe();
    expect(seen).toEqual([0, 0, 100, 300]);
    expect(useUpdateStatusStore.getState()).toMatchObject({ status: 'installing', downloadedBytes: 300, totalBytes: 300 });
    expect(bridge.commands()).not.toContain('plugin:resources|close');
    expect(bridge.openChannels()).toBe(0);
  });

  it('shows 0 % while a download announces no length', async () => {
    const progress: number[] = [];
    fakeUpdater(bridge, OFFER, [{ event: 'Started', data: {} }, { event: 'Progress', data: { chunkLength: 50 } }, { event: 'Finished' }]);
    const unsubscribe = useUpdateStatusStore.subscribe(
      (s) => s.status === 'downloading' && progress.push(downloadProgress(s.downloadedBytes, s.totalBytes)),
    );
    await downloadAndInstall();
    unsubscribe();
    expect(progress).toEqual([0, 0, 0]);
    expect(useUpdateStatusStore.getState().totalBytes).toBeNull();
  });

  it.each([
    ['the updater message', 'signature does not match', 'signature does not match'],
    ['an Error', new Error('network down'), 'network down'],
    ['a blank message', '   ', 'Update failed'],
    ['an empty text', '', 'Update failed'],
  ])('a failed download stores %s, clears the counts, keeps the offer and closes the handle', async (_name, thrown, text) => {
    fakeUpdater(
      bridge,
      OFFER,
      [
        { event: 'Started', data: { contentLength: 10 } },
        { event: 'Progress', data: { chunkLength: 5 } },
      ],
      thrown,
    );
    expect(await downloadAndInstall()).toEqual({ kind: 'error', message: text });
    expect(useUpdateStatusStore.getState()).toMatchObject({
      status: 'error',
      lastError: text,
      downloadedBytes: 0,
      totalBytes: null,
      availableVersion: '0.2.0',
    });
    expect(bridge.calls.at(-1)).toEqual({ cmd: 'plugin:resources|close', args: { rid: 7 } });
  });

  it('a failed check is an error outcome', async () => {
    bridge.on('plugin:updater|check', () => {
      throw 'update request failed: the server answered 500';
    });
    expect(await checkForUpdates()).toEqual({ kind: 'error', message: 'update request failed: the server answered 500' });
    expect(updateFailureText(undefined)).toBe('Update failed');
  });

  it('builds the prompt with the notes or with the question', () => {
    expect(updatePromptText('0.2.0', '0.1.0', '  Faster.\n')).toBe(
      'A new Vorla version 0.2.0 is available.\nCurrent version: 0.1.0\nLatest version: 0.2.0\n\nRelease notes:\nFaster.',
    );
    expect(updatePromptText('0.2.0', '0.1.0', '  ')).toBe(
      'A new Vorla version 0.2.0 is available.\nCurrent version: 0.1.0\nLatest version: 0.2.0\n\nDo you want to download and install it now?',
    );
  });

  it('start-up: Cancel keeps the offer, OK installs', async () => {
    fakeUpdater(bridge, OFFER, [{ event: 'Finished' }]);
    const cancel = vi.fn(() => false);
    expect(await startupUpdate(cancel)).toMatchObject({ kind: 'available' });
    expect(cancel).toHaveBeenCalledWith(updatePromptText('0.2.0', '0.1.0', OFFER.body));
    expect(useUpdateStatusStore.getState().status).toBe('available');
    expect(await startupUpdate(() => true)).toEqual({ kind: 'installing', version: '0.2.0' });
  });
});
