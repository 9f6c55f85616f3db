/**
 * The output on its way into a terminal. Only a little is handed to the terminal at a time (it
 * cannot take anything back once handed); the rest waits here in order, so an interrupt can
 * drop what has not been drawn yet, as the terminal's own queue is flushed, and the screen
 * shows what follows the interrupt at once instead of megabytes later.
 *
 * How much is a little is a matter of time, not of length: the terminal draws a frame each time
 * it has written what it holds, so small pieces spend a flood drawing frames nobody reads,
 * while what it holds at an interrupt is drawn before the screen stands still. Pieces are sized
 * to take the terminal about PIECE_MS each at the rate it has been writing, and it holds one: it
 * yields to draw after any piece that long, and the next is handed to it before it does.
 */

/** How long a piece should take the terminal to write. */
export const PIECE_MS = 80;
/** Pieces stay within these lengths, in UTF-16 units; the first ones are the shortest. */
export const MIN_PIECE = 32 * 1024;
export const MAX_PIECE = 1024 * 1024;

/** How many units the terminal may hold unwritten, and how long a piece of a text may be. */
export interface Sizing {
  budget(): number;
  piece(): number;
  /** The terminal wrote `units` handed `ms` before (after it had written what it held before). */
  wrote(units: number, ms: number): void;
}

/** Fixed sizes (tests, and terminals that must never hold much). */
export function fixedSizing(budget: number, piece: number): Sizing {
  return { budget: () => budget, piece: () => piece, wrote: () => {} };
}

/** Sizes that follow the terminal's measured writing rate. */
export function timedSizing(): Sizing {
  let piece = MIN_PIECE;
  return {
    budget: () => piece,
    piece: () => piece,
    wrote(units, ms) {
      // Short writes say little about the rate (a prompt, an echo): only full pieces count.
      if (units < MIN_PIECE / 2 || ms <= 0) return;
      const fits = (units / ms) * PIECE_MS;
      // Towards the measured size, halfway each time, so one slow frame does not halve it.
      piece = Math.round(Math.min(MAX_PIECE, Math.max(MIN_PIECE, (piece + fits) / 2)));
    },
  };
}

/** Settles an entry: once all of it is written, or once it is dropped. */
export type Settle = () => void;
/** A piece of an entry, `units` long, has been written. */
export type Progress = (units: number) => void;

interface Entry {
  text: string;
  /** Where the next piece starts. */
  at: number;
  /** Pieces handed to the terminal and not yet written. */
  inTerminal: number;
  settle?: Settle;
  progress?: Progress;
  settled: boolean;
}

const isHighSurrogate = (code: number) => code >= 0xd800 && code <= 0xdbff;

export class WriteQueue {
  private readonly entries: Entry[] = [];
  private inTerminal = 0;
  /** When the terminal last finished a piece, or was handed one while it held nothing. */
  private writingSince = 0;

  constructor(
    private readonly write: (data: string, onWritten: () => void) => void,
    private readonly sizing: Sizing = timedSizing(),
    private readonly now: () => number = () => performance.now(),
  ) {}

  /** Units handed to the terminal and not written yet. */
  get handed(): number {
    return this.inTerminal;
  }

  /**
   * Queues `text`; `settle` runs once it has all been written or it has been dropped, and
   * `progress` as each piece of it before the last is written (a long text is written over
   * many frames).
   */
  push(text: string, settle?: Settle, progress?: Progress): void {
    this.entries.push({ text, at: 0, inTerminal: 0, settle, progress, settled: false });
    this.pump();
  }

  /**
   * Drops what has not been handed to the terminal (entries partly handed keep their handed
   * part). Returns whether anything was dropped. Dropped entries are settled now.
   */
  drop(): boolean {
    let dropped = false;
    for (const entry of this.entries.splice(0)) {
      if (entry.at < entry.text.length) dropped = true;
      entry.at = entry.text.length;
      this.settle(entry);
    }
    return dropped;
  }

  private settle(entry: Entry): void {
    if (entry.settled) return;
    entry.settled = true;
    entry.settle?.();
  }

  private pump(): void {
    while (this.inTerminal < this.sizing.budget() && this.entries.length > 0) {
      const entry = this.entries[0];
      let end = Math.min(entry.text.length, entry.at + this.sizing.piece());
      // A surrogate pair stays in one piece.
      if (end < entry.text.length && end - entry.at > 1 && isHighSurrogate(entry.text.charCodeAt(end - 1))) end--;
      const text = entry.at === 0 && end === entry.text.length ? entry.text : entry.text.slice(entry.at, end);
      entry.at = end;
      const last = end === entry.text.length;
      if (last) this.entries.shift();
      if (this.inTerminal === 0) this.writingSince = this.now();
      this.inTerminal += text.length;
      entry.inTerminal++;
      this.write(text, () => {
        // The terminal writes in order: this piece took it from the end of the one before.
        const at = this.now();
        this.sizing.wrote(text.length, at - this.writingSince);
        this.writingSince = at;
        this.inTerminal -= text.length;
        entry.inTerminal--;
        // The last piece is told by the settle; a dropped entry has been settled already.
        if (!entry.settled && (entry.at < entry.text.length || entry.inTerminal > 0)) entry.progress?.(text.length);
        if (entry.at === entry.text.length && entry.inTerminal === 0) this.settle(entry);
        this.pump();
      });
    }
  }
}
