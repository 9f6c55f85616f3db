// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { captureChunk, cleanTerminalText, cleanupCaptured, PRE_BEGIN_LIMIT, wrapCommand, type CaptureStep } from './agentTerminalText';

const ID = 'ai-1700000000000-k3j9x2';
const BEGIN = `__VORLA_AGENT_BEGIN__:${ID}`;
const END = `__VORLA_AGENT_END__:${ID}:`;

function feed(chunks: string[], command = 'cmd'): CaptureStep {
  let buffer = '';
  let step: CaptureStep = { done: false, buffer };
  for (const chunk of chunks) {
    step = captureChunk(buffer, cleanTerminalText(chunk), ID, command);
    if (step.done) return step;
    buffer = step.buffer;
  }
  return step;
}

describe('wrapper', () => {
  it('writes the six lines exactly', () => {
    expect(wrapCommand('  pwd ', ID)).toBe(
      "clear >/dev/null 2>&1 || printf '\\033c'\n" +
        `printf '%s\\n' '${BEGIN}'\n` +
        'pwd\n' +
        '__vorla_agent_status=$?\n' +
        `printf '%s\\n' '${END}'"$__vorla_agent_status"\n` +
        'unset __vorla_agent_status\n',
    );
  });
});

describe('cleaning terminal output', () => {
  it.each([
    ['CSI colours and modes', '\x1b[?2004h\x1b[01;32mok\x1b[0m', 'ok'],
    ['OSC title, BEL and ST ends', '\x1b]0;user@host\x07a\x1b]2;t\x1b\\b', 'ab'],
    ['DCS, PM, APC strings', '\x1bPq#1\x1b\\x\x1b^pm\x1b\\y\x1b_apc\x1b\\z', 'xyz'],
    ['other escapes; ESC = keeps its =', '\x1bca\x1bMb\x1b=c', 'ab=c'],
    ['CR and controls go, tab and LF stay', 'a\r\n\tb\x07\x08\x7f', 'a\n\tb'],
  ])('%s', (_name, raw, clean) => {
    expect(cleanTerminalText(raw)).toBe(clean);
  });
});

describe('capture', () => {
  it.each([
    ['exit 0', [`${BEGIN}\r\n/root\r\n${END}0\r\n`], '/root', 0],
    ['exit 2', [`${BEGIN}\nls: cannot access\n${END}2\n`], 'ls: cannot access', 2],
    ['exit 127', [`${BEGIN}\nsh: nope: not found\n${END}127`], 'sh: nope: not found', 127],
    ['negative status', [`${BEGIN}\n${END}-1\n`], '', -1],
    ['empty output', [`${BEGIN}\r\n${END}0\r\n`], '', 0],
    ['leading blanks of the first line go', [`${BEGIN}\n\n   \n  indented\n${END}0\n`], 'indented', 0],
    [
      'markers split across chunks',
      ['noise\r\n__VORLA_AGENT_BE', `GIN__:${ID}\r\nline 1\r\nli`, 'ne 2\r\n__VORLA_AGENT_E', `ND__:${ID}:0\r\n`],
      'line 1\nline 2',
      0,
    ],
    [
      'a foreign id is ignored',
      [`${BEGIN}\nout\n__VORLA_AGENT_END__:ai-1-other:0\nmore\n${END}3\n`],
      'out\n__VORLA_AGENT_END__:ai-1-other:0\nmore',
      3,
    ],
    ['the echoed fifth line is not an end line', [`${BEGIN}\nx\n$ printf '%s\\n' '${END}'"$__vorla_agent_status"`, `\n${END}0\n`], 'x', 0],
    ['an end line before any begin line', [`stray\n${END}5\n`], 'stray', 5],
  ])('%s', (_name, chunks, output, exitCode) => {
    expect(feed(chunks)).toEqual({ done: true, output, exitCode });
  });

  it('output printed before the begin marker is not part of the result', () => {
    const chunks = [
      "clear >/dev/null 2>&1 || printf '\\033c'\r\n\x1b[H\x1b[2J",
      `$ printf '%s\\n' '${BEGIN}'\r\n`,
      `${BEGIN}\r\nresult\r\n${END}0\r\n`,
    ];
    expect(feed(chunks)).toEqual({ done: true, output: 'result', exitCode: 0 });
  });

  it('a bash session echoing after its prompt gives only the command output', () => {
    // Recorded from bash -i on a pty: the kernel echo of all six lines, then readline's echo after each prompt.
    const recorded =
      "clear >/dev/null 2>&1 || printf '\\033c'\r\nprintf '%s\\n' '" +
      BEGIN +
      "'\r\nprintf 'a\\nb\\n'\r\n__vorla_agent_status=$?\r\n" +
      "printf '%s\\n' '" +
      END +
      '\'"$__vorla_agent_status"\r\nunset __vorla_agent_status\r\n' +
      "\x1b[?2004huser@vm:~$ clear >/dev/null 2>&1 || printf '\\033c'\r\n\x1b[?2004l\r" +
      "\x1b[?2004huser@vm:~$ printf '%s\\n' '" +
      BEGIN +
      "'\r\n\x1b[?2004l\r" +
      BEGIN +
      '\r\n' +
      "\x1b[?2004huser@vm:~$ printf 'a\\nb\\n'\r\n\x1b[?2004l\ra\r\nb\r\n" +
      '\x1b[?2004huser@vm:~$ __vorla_agent_status=$?\r\n\x1b[?2004l\r' +
      "\x1b[?2004huser@vm:~$ printf '%s\\n' '" +
      END +
      '\'"$__vorla_agent_status"\r\n\x1b[?2004l\r' +
      END +
      '0\r\n';
    expect(feed([recorded], "printf 'a\\nb\\n'")).toEqual({ done: true, output: 'a\nb', exitCode: 0 });
  });

  it.each([
    ['output ending with the command text stays', 'hostname', [`${BEGIN}\r\nmyhostname\r\n${END}0\r\n`], 'myhostname'],
    ['a first row ending in the command stays', 'ls', [`${BEGIN}\r\ntools\r\nzz\r\n${END}0\r\n`], 'tools\nzz'],
    ['columns ending in the command stay', 'ls', [`${BEGIN}\r\na  b  ls\r\n${END}0\r\n`], 'a  b  ls'],
    ['the echo after a prompt goes', 'ls', [`${BEGIN}\r\nuser@vm:~$ ls\r\ntools\r\n${END}0\r\n`], 'tools'],
    ['the echo after a root prompt goes', 'id', [`${BEGIN}\r\n[root@h ~]# id\r\nuid=0(root)\r\n${END}0\r\n`], 'uid=0(root)'],
    ['the echo with no prompt goes', 'pwd', [`${BEGIN}\r\npwd\r\n/srv\r\n${END}0\r\n`], '/srv'],
  ])('%s', (_name, command, chunks, output) => {
    expect(feed(chunks, command)).toEqual({ done: true, output, exitCode: 0 });
  });

  it('shows the output while the command runs', () => {
    const step = feed([`${BEGIN}\r\nfirst\r\n`]);
    expect(step).toMatchObject({ done: false, liveOutput: 'first', buffer: `${BEGIN}\nfirst\n` });
  });

  it('keeps at most the last 12,000 characters before the begin marker', () => {
    const step = feed(['x'.repeat(PRE_BEGIN_LIMIT), 'tail']);
    expect(step.done).toBe(false);
    if (!step.done) expect(step.buffer).toBe('x'.repeat(PRE_BEGIN_LIMIT - 4) + 'tail');
  });

  it('clean-up removes wrapper lines only where they start a line', () => {
    expect(cleanupCaptured(`\n__vorla_agent_status=$? junk\nkeep\nunset __vorla_agent_status\n${END}12\n`, ID)).toBe('keep\n');
  });
});
