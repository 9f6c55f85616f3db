import { describe, expect, it, vi } from 'vitest';

describe('startAfterFirstPaint', () => {
  it('starts after the first frame, at once later on, and a stop before the start cancels it', async () => {
    vi.resetModules();
    const { startAfterFirstPaint } = await import('./afterFirstPaint');
    const log: string[] = [];
    startAfterFirstPaint(() => {
      log.push('first');
      return () => log.push('first stopped');
    });
    const cancel = startAfterFirstPaint(() => {
      log.push('never');
    });
    cancel();
    expect(log).toEqual([]);
    await vi.waitFor(() => expect(log).toEqual(['first']));
    const stop = startAfterFirstPaint(() => {
      log.push('later');
      return () => log.push('later stopped');
    });
    expect(log).toEqual(['first', 'later']);
    stop();
    expect(log).toEqual(['first', 'later', 'later stopped']);
  });
});
