/**
 * The output on its way into a terminal. Only a little is handed to the terminal at a time (it
 * cannot take anything back once handed); the rest waits here in order, so an interrupt can
 * drop what has not been drawn yet, as the terminal's own queue is flushed, and the screen
 * shows what follows the interrupt at once instead of megabytes later.
 */

/** What the terminal holds unwritten at most, in UTF-16 units, before more is handed to it. */
export const WRITE_BUDGET = 64 * 1024;
/** A longer text goes in pieces of at most this length. */
export const WRITE_PIECE = 32 * 1024;

/** Settles an entry: once all of it is written, or once it is dropped. */
export type Settle = () => void;

interface Entry {
  text: string;
  /** Where the next piece starts. */
  at: number;
  /** Pieces handed to the terminal and not yet written. */
  inTerminal: number;
  settle?: Settle;
  settled: boolean;
}

const isHighSurrogate = (code: number) => code >= 0xd800 && code <= 0xdbff;

export class WriteQueue {
  private readonly entries: Entry[] = [];
  private inTerminal = 0;

  constructor(
    private readonly write: (data: string, onWritten: () => void) => void,
    private readonly budget = WRITE_BUDGET,
    private readonly piece = WRITE_PIECE,
  ) {}

  /** Units handed to the terminal and not written yet. */
  get handed(): number {
    return this.inTerminal;
  }

  /** Queues `text`; `settle` runs once it has all been written or it has been dropped. */
  push(text: string, settle?: Settle): void {
    this.entries.push({ text, at: 0, inTerminal: 0, settle, settled: false });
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
    while (this.inTerminal < this.budget && this.entries.length > 0) {
      const entry = this.entries[0];
      let end = Math.min(entry.text.length, entry.at + this.piece);
      // A surrogate pair stays in one piece.
      if (end < entry.text.length && end - entry.at > 1 && isHighSurrogate(entry.text.charCodeAt(end - 1))) end--;
      const text = entry.at === 0 && end === entry.text.length ? entry.text : entry.text.slice(entry.at, end);
      entry.at = end;
      const last = end === entry.text.length;
      if (last) this.entries.shift();
      this.inTerminal += text.length;
      entry.inTerminal++;
      this.write(text, () => {
        this.inTerminal -= text.length;
        entry.inTerminal--;
        if (entry.at === entry.text.length && entry.inTerminal === 0) this.settle(entry);
        this.pump();
      });
    }
  }
}
