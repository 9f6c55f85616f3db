import { describe, expect, it } from 'vitest';
import { currentLineOf, isSecretPrompt, removeLoginMarker, stripCsi } from './terminalText';

describe('terminal text rules', () => {
  it.each<[string, string]>([
    ['\x1b[1;31mred\x1b[0m', 'red'],
    ['\x1b[?2004hprompt', 'prompt'],
    ['\x1b[38;2;1;2;3mx', 'x'],
    ['\x1b]0;title\x07keep', '\x1b]0;title\x07keep'],
    ['\x1b[ q', ''],
    ['\x1b[', '\x1b['],
  ])('stripCsi(%j)', (input, output) => {
    expect(stripCsi(input)).toBe(output);
  });

  it.each<[string, string]>([
    ['VORLA_CONNECTED\r\n$ ', '$ '],
    ['VORLA_CONNECTED\n\nx', '\nx'],
    ['VORLA_CONNECTED', ''],
    ['VORLA_CONNECTED\r\rx', '\rx'],
    ['VORLA_CONNECTED\r\nVORLA_CONNECTED\r\n', 'VORLA_CONNECTED\r\n'],
    // Only the line the flagged output begins with is the client's: the rest is the server's.
    ['a\r\nVORLA_CONNECTED\r\n$ ', 'a\r\nVORLA_CONNECTED\r\n$ '],
    ['vorla_connected\r\n', 'vorla_connected\r\n'],
    ['VORLA_CONN', 'VORLA_CONN'],
  ])('removeLoginMarker(%j)', (input, output) => {
    expect(removeLoginMarker(input)).toBe(output);
  });

  it.each<[string, boolean]>([
    ['[sudo] password for vorlatest: ', true],
    ["Enter passphrase for key '/home/u/.ssh/id_ed25519': ", true],
    ['Password:', true],
    ['[sudo] vorlatest 的密码：', true],
    ['Enter PIN for authenticator: ', true],
    ['vorlatest@host:~$ ', false],
    ['Type your password below', false],
  ])('isSecretPrompt(%j) is %s', (line, secret) => {
    expect(isSecretPrompt(line)).toBe(secret);
  });

  it('takes the cursor line after the last break, without colours or titles', () => {
    expect(currentLineOf('out\r\n\x1b]0;t\x07\x1b[1m[sudo] password for u: \x1b[0m')).toBe('[sudo] password for u: ');
    expect(currentLineOf('progress 10%\rprogress 20%')).toBe('progress 20%');
  });
});
