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

describe('startLoadedAfterFirstPaint', () => {
  it.each([
    { stopped: 'before the code has loaded', stopAt: 'load' as const, log: ['loading'] },
    { stopped: 'once it has started', stopAt: 'started' as const, log: ['loading', 'started', 'stopped'] },
  ])('loads after the first frame and, stopped $stopped, starts or stops accordingly', async ({ stopAt, log: expected }) => {
    vi.resetModules();
    const { startLoadedAfterFirstPaint } = await import('./afterFirstPaint');
    const log: string[] = [];
    let loaded: (start: () => () => void) => void = () => {};
    const stop = startLoadedAfterFirstPaint(() => {
      log.push('loading');
      return new Promise((resolve) => (loaded = resolve));
    });
    expect(log).toEqual([]);
    await vi.waitFor(() => expect(log).toEqual(['loading']));
    if (stopAt === 'load') stop();
    loaded(() => {
      log.push('started');
      return () => log.push('stopped');
    });
    await Promise.resolve();
    await Promise.resolve();
    if (stopAt === 'started') stop();
    expect(log).toEqual(expected);
  });
});

describe('startAfterFirstPaint in a window that draws no frame', () => {
  it('starts the work within a second all the same', async () => {
    vi.resetModules();
    vi.useFakeTimers();
    const frames = vi.spyOn(window, 'requestAnimationFrame').mockImplementation(() => 0);
    try {
      const { startAfterFirstPaint } = await import('./afterFirstPaint');
      const started = vi.fn();
      startAfterFirstPaint(started);
      await vi.advanceTimersByTimeAsync(999);
      expect(started).not.toHaveBeenCalled();
      await vi.advanceTimersByTimeAsync(1);
      expect(started).toHaveBeenCalledTimes(1);
    } finally {
      frames.mockRestore();
      vi.useRealTimers();
    }
  });
});
