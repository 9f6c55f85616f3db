/**
 * Turns what a user types into finished command lines. It follows no cursor
 * movement: it only appends, removes the last character and empties the line.
 */
export class InputLineRecorder {
  private line = '';
  private secret = false;

  /**
   * `onLine` gets each finished, trimmed, non-empty line. `atSecretPrompt` is asked
   * when a line begins; a line begun at a password or passphrase prompt is dropped.
   */
  constructor(
    private readonly onLine: (line: string) => void,
    private readonly atSecretPrompt: () => boolean = () => false,
  ) {}

  push(data: string): void {
    for (let i = 0; i < data.length; i++) {
      const ch = data[i];
      const code = ch.charCodeAt(0);
      if (code === 0x1b) {
        const next = data[i + 1];
        if (next === '[' || next === 'O') {
          let end = i + 2;
          while (end < data.length) {
            const c = data.charCodeAt(end);
            if (c >= 0x40 && c <= 0x7e) break;
            end++;
          }
          i = end; // past the final byte, or the end of the data
        }
        continue;
      }
      if (ch === '\r' || ch === '\n') {
        this.finish();
        continue;
      }
      if (code === 0x7f || code === 0x08) {
        this.line = this.line.slice(0, -1);
        continue;
      }
      if (code === 0x15) {
        this.line = '';
        continue;
      }
      if (code < 0x20 && ch !== '\t') continue;
      if (this.line === '') this.secret = this.atSecretPrompt();
      this.line += ch;
    }
  }

  reset(): void {
    this.line = '';
    this.secret = false;
  }

  private finish(): void {
    const text = this.line.replace(/\r\n?/g, '\n').trim();
    const secret = this.secret;
    this.reset();
    if (text !== '' && !secret) this.onLine(text);
  }
}
