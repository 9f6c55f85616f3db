import { describe, expect, it } from 'vitest';
import { fixedSizing, MAX_PIECE, MIN_PIECE, PIECE_MS, timedSizing, WriteQueue } from './writeQueue';

/** A terminal that writes what it was handed only when told to. */
function terminal(budget: number, piece: number) {
  const handed: string[] = [];
  const callbacks: (() => void)[] = [];
  const settled: string[] = [];
  const queue = new WriteQueue(
    (data, onWritten) => {
      handed.push(data);
      callbacks.push(onWritten);
    },
    fixedSizing(budget, piece),
  );
  return {
    queue,
    handed,
    settled,
    push: (text: string, name = text) => queue.push(text, () => settled.push(name)),
    /** The terminal writes the oldest `n` pieces it holds. */
    writes: (n = Infinity) => {
      for (let i = 0; i < n && callbacks.length > 0; i++) callbacks.shift()!();
    },
  };
}

describe('WriteQueue', () => {
  it.each([
    {
      what: 'short texts go in whole while the terminal holds less than the budget',
      budget: 10,
      piece: 8,
      push: ['abc', 'defgh', 'ijk', 'lm'],
      // 3, then 8, then 11 >= 10: the fourth waits
      handed: ['abc', 'defgh', 'ijk'],
      afterOneWrite: ['abc', 'defgh', 'ijk', 'lm'],
    },
    {
      what: 'a long text goes in pieces, as the terminal writes them',
      budget: 4,
      piece: 4,
      push: ['abcdefghij'],
      handed: ['abcd'],
      afterOneWrite: ['abcd', 'efgh'],
    },
    {
      what: 'a surrogate pair is never cut between two pieces',
      budget: 1,
      piece: 3,
      push: ['ab\u{1F600}cd'],
      handed: ['ab'],
      afterOneWrite: ['ab', '\u{1F600}c'],
    },
  ])('$what', ({ budget, piece, push, handed, afterOneWrite }) => {
    const t = terminal(budget, piece);
    for (const text of push) t.push(text);
    expect(t.handed).toEqual(handed);
    t.writes(1);
    expect(t.handed).toEqual(afterOneWrite);
    t.writes();
    t.writes();
    t.writes();
    t.writes();
    expect(t.handed.join('')).toBe(push.join(''));
    expect(t.settled).toEqual(push);
  });

  it('settles an entry once its last piece is written, in order', () => {
    const t = terminal(4, 4);
    t.push('abcdef', 'first');
    t.push('gh', 'second');
    t.writes(1);
    expect(t.settled).toEqual([]);
    t.writes(1);
    expect(t.settled).toEqual(['first']);
    t.writes();
    expect(t.settled).toEqual(['first', 'second']);
  });

  it('drops what the terminal was not handed, settles it at once, and goes on with what comes next', () => {
    const t = terminal(4, 4);
    t.push('abcdef', 'partly handed');
    t.push('waiting', 'waiting');
    expect(t.handed).toEqual(['abcd']);
    expect(t.queue.drop()).toBe(true);
    expect(t.settled).toEqual(['partly handed', 'waiting']);
    t.push('next');
    t.writes();
    // What was handed is written; nothing of the dropped part ever is.
    expect(t.handed).toEqual(['abcd', 'next']);
    expect(t.settled).toEqual(['partly handed', 'waiting', 'next']);
    expect(t.queue.handed).toBe(0);
    expect(t.queue.drop()).toBe(false);
  });

  it('drops nothing when the terminal was handed everything', () => {
    const t = terminal(100, 100);
    t.push('abc');
    expect(t.queue.drop()).toBe(false);
    t.writes();
    expect(t.settled).toEqual(['abc']);
  });

  it('reports each piece of an entry before its last as it is written, and nothing once it is dropped', () => {
    const t = terminal(4, 4);
    const progress: number[] = [];
    t.queue.push(
      'abcdefghij',
      () => progress.push(-1),
      (units) => progress.push(units),
    );
    t.writes(1);
    expect(progress).toEqual([4]);
    t.writes(1);
    expect(progress).toEqual([4, 4]);
    t.writes(1);
    // The last piece: the settle says it.
    expect(progress).toEqual([4, 4, -1]);

    progress.length = 0;
    t.queue.push(
      'abcdefghijklmn',
      () => progress.push(-1),
      (units) => progress.push(units),
    );
    t.writes(2);
    t.queue.drop();
    t.writes();
    // The piece handed before the drop is still written, but the drop settled the entry.
    expect(progress).toEqual([4, 4, -1]);
    expect(t.handed).toEqual(['abcd', 'efgh', 'ij', 'abcd', 'efgh', 'ijkl']);
  });
});

describe('timed sizing', () => {
  const KIB = 1024;
  it.each([
    { what: 'starts with the shortest pieces', writes: [], piece: MIN_PIECE },
    // 32 KiB in 4 ms: 320 KiB would take PIECE_MS; halfway there from 32 KiB.
    {
      what: 'grows towards what the terminal writes in the time, halfway at a time',
      writes: [[32 * KIB, 4]],
      piece: (32 * KIB + 32 * KIB * (PIECE_MS / 4)) / 2,
    },
    { what: 'never beyond the longest piece', writes: Array.from({ length: 20 }, () => [MAX_PIECE, 1]), piece: MAX_PIECE },
    { what: 'never below the shortest', writes: [[32 * KIB, 10000]], piece: MIN_PIECE },
    { what: 'short writes (a prompt, an echo) say nothing of the rate', writes: [[100, 0.01]], piece: MIN_PIECE },
  ])('$what', ({ writes, piece }) => {
    const sizing = timedSizing();
    for (const [units, ms] of writes) sizing.wrote(units, ms);
    expect(sizing.piece()).toBe(Math.round(piece));
    expect(sizing.budget()).toBe(Math.round(piece));
  });

  it('times each piece from the end of the one before it, not from when it was handed', () => {
    let clock = 0;
    const callbacks: (() => void)[] = [];
    const timed: [number, number][] = [];
    const sizing = { budget: () => 64 * KIB, piece: () => 32 * KIB, wrote: (units: number, ms: number) => timed.push([units, ms]) };
    const queue = new WriteQueue(
      (_data, onWritten) => callbacks.push(onWritten),
      sizing,
      () => clock,
    );
    queue.push('x'.repeat(64 * KIB));
    // Both pieces are handed at 0; the terminal writes the first by 10 and the second by 14.
    clock = 10;
    callbacks.shift()!();
    clock = 14;
    callbacks.shift()!();
    expect(timed).toEqual([
      [32 * KIB, 10],
      [32 * KIB, 4],
    ]);
  });
});
