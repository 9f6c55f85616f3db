import { describe, expect, it } from 'vitest';
import { InputLineRecorder } from './inputLineRecorder';

function record(pushes: string[], secretAt: (line: number) => boolean = () => false): string[] {
  const lines: string[] = [];
  let begun = 0;
  const recorder = new InputLineRecorder(
    (line) => lines.push(line),
    () => secretAt(begun++),
  );
  for (const data of pushes) recorder.push(data);
  return lines;
}

describe('InputLineRecorder', () => {
  it.each<[string, string[], string[]]>([
    ['a typed command, trimmed', [...'  ls -la  ', '\r'], ['ls -la']],
    ['backspace and DEL remove the last character', ['lx', '\x7f', 's', 'q', '\b', '\r'], ['ls']],
    ['Ctrl+U drops what came before', ['rm -rf /', '\x15', 'pwd\r'], ['pwd']],
    ['cursor keys are skipped; edits land at the end', ['cd /tm', '\x1b[D', '\x1b[D', 'p', '\r'], ['cd /tmp']],
    ['SS3 keys are skipped', ['\x1bOA', '\r'], []],
    ['Alt+b keeps the b', ['\x1bb', '\r'], ['b']],
    ['a CSI without a final byte runs to the end', ['ab\x1b[12;', 'c\r'], ['abc']],
    ['CR LF finishes one line', ['echo 1\r\n'], ['echo 1']],
    ['LF alone finishes a line', ['echo 2\n'], ['echo 2']],
    ['blanks and empty lines record nothing', ['\r', '   \r', '\t\r'], []],
    ['tab is kept inside a line', ['a\tb\r'], ['a\tb']],
    ['other control characters are ignored', ['\x03ls\x04\r'], ['ls']],
    ['a burst holds several lines', ['one\rtwo\r'], ['one', 'two']],
  ])('%s', (_name, pushes, expected) => {
    expect(record(pushes)).toEqual(expected);
  });

  it('drops a line begun at a password prompt and records the next one', () => {
    expect(record(['s3cret!', '\r', 'whoami\r'], (line) => line === 0)).toEqual(['whoami']);
  });

  it('reset forgets the line being typed', () => {
    const lines: string[] = [];
    const recorder = new InputLineRecorder((line) => lines.push(line));
    recorder.push('during login');
    recorder.reset();
    recorder.push('uptime\r');
    expect(lines).toEqual(['uptime']);
  });
});
