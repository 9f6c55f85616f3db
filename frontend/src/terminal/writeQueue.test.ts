import { describe, expect, it } from 'vitest';
import { WriteQueue } from './writeQueue';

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
    budget,
    piece,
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
});
