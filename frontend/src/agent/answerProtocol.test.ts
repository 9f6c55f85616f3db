// @vitest-environment node
import { describe, expect, it } from 'vitest';
import {
  commandKey,
  commandResultNote,
  contextApprovedNote,
  contextKey,
  extractCommands,
  extractContextRequests,
  extractInputRequests,
  inputKey,
  inputSentNote,
  passesAutoRun,
  terminalTail,
  visibleAnswerText,
  visibleControls,
} from './answerProtocol';

describe('answer block extractors', () => {
  it.each([
    [
      'one block',
      'Look: <vorla-command>{"command":" ls -la ","description":" list "}</vorla-command>',
      'Look:',
      [{ command: 'ls -la', description: 'list', require_confirmation: false }],
    ],
    [
      'tag case ignored',
      '<VORLA-Command>{"command":"pwd"}</vorla-COMMAND> done',
      'done',
      [{ command: 'pwd', require_confirmation: false }],
    ],
    [
      'shortest match, both blocks found in order',
      '<vorla-command>{"command":"a"}</vorla-command> mid <vorla-command>{"command":"b","require_confirmation":true}</vorla-command>',
      'mid',
      [
        { command: 'a', require_confirmation: false },
        { command: 'b', require_confirmation: true },
      ],
    ],
    [
      'array gives one item per element',
      '<vorla-command>[{"command":"id"},{"nope":1},{"command":"date"}]</vorla-command>',
      '',
      [
        { command: 'id', require_confirmation: false },
        { command: 'date', require_confirmation: false },
      ],
    ],
    ['invalid JSON: block vanishes, no item', 'a <vorla-command>{command: ls}</vorla-command> b', 'a  b', []],
    ['unclosed block stays text', 'x <vorla-command>{"command":"ls"}', 'x <vorla-command>{"command":"ls"}', []],
    [
      '"true" text is not a confirmation',
      '<vorla-command>{"command":"ls","require_confirmation":"true","description":"  "}</vorla-command>',
      '',
      [{ command: 'ls', require_confirmation: false }],
    ],
    ['command not text', '<vorla-command>{"command":7}</vorla-command>', '', []],
    [
      'multi-line body',
      '<vorla-command>\n{\n "command": "uname -a"\n}\n</vorla-command>',
      '',
      [{ command: 'uname -a', require_confirmation: false }],
    ],
  ])('commands: %s', (_name, text, rest, items) => {
    expect(extractCommands(text)).toEqual({ text: rest, items });
  });

  it.each([
    ['{"last_n_lines":300}', [{ last_n_lines: 300 }]],
    ['{"last_n_lines":"25.9"}', [{ last_n_lines: 25 }]],
    ['{"last_n_lines":0}', [{ last_n_lines: 1 }]],
    ['{"last_n_lines":5000}', [{ last_n_lines: 1000 }]],
    ['{"last_n_lines":"many"}', []],
    ['{"last_n_lines":null}', []],
    ['[{"last_n_lines":10}]', []],
  ])('terminal context %s', (body, items) => {
    expect(extractContextRequests(`<vorla-terminal-context>${body}</vorla-terminal-context>`).items).toEqual(items);
  });

  it.each([
    ['{"text":"  pwd ","press_enter":true,"description":" where "}', [{ text: '  pwd ', description: 'where', press_enter: true }]],
    [
      '[{"text":"a"},{"text":""},{"text":3},{"text":"b","press_enter":"yes"}]',
      [
        { text: 'a', press_enter: false },
        { text: 'b', press_enter: false },
      ],
    ],
  ])('user terminal input %s', (body, items) => {
    expect(extractInputRequests(`<vorla-user-terminal-input>${body}</vorla-user-terminal-input>`).items).toEqual(items);
  });

  it('visible text drops all three kinds of block', () => {
    expect(
      visibleAnswerText(
        'Checking.\n<vorla-command>{"command":"ls"}</vorla-command>\n<vorla-terminal-context>{"last_n_lines":5}</vorla-terminal-context>\n<vorla-user-terminal-input>{"text":"x"}</vorla-user-terminal-input>\n',
      ),
    ).toBe('Checking.');
  });

  it('keys name the message, the position and the item', () => {
    expect(commandKey('ai-1-a', 0, { command: 'ls', require_confirmation: false })).toBe('ai-1-a:0:ls');
    expect(contextKey('ai-1-a', 1, { last_n_lines: 50 })).toBe('ai-1-a:terminal-context:1:50');
    expect(inputKey('ai-1-a', 0, { text: 'pwd', press_enter: true })).toBe('ai-1-a:user-terminal-input:0:pwd:enter');
    expect(inputKey('ai-1-a', 2, { text: 'q', press_enter: false })).toBe('ai-1-a:user-terminal-input:2:q:type');
  });
});

describe('auto-run test', () => {
  it.each([
    ['ls', true],
    ['ls -la /var/log', true],
    ['  PWD  ', true],
    ['whoami', true],
    ['id -u', true],
    ['uname -a', true],
    ['hostname', true],
    ['date', true],
    ['date +%Y-%m-%d', true],
    ['hostname newname', false],
    ['date -s "2020-01-01"', false],
    ['date -s 2020-01-01', false],
    ['date +%s extra', false],
    ['ls -la \u0015rm -rf ~', false],
    ['ls !!', false],
    ['ls\tfoo', false],
    ['ls \u001b[A', false],
    ['ls \u007f', false],
    ['ls | sh', false],
    ['ls && rm x', false],
    ['ls; rm x', false],
    ['ls > f', false],
    ['ls $(rm x)', false],
    ['ls `rm x`', false],
    ['ls {a,b}', false],
    ['ls\nrm x', false],
    ['ls\rrm x', false],
    ["ls '", false],
    ['ls "my dir"', false],
    ['ls my\\ dir', false],
    ['ls\u2028touch /tmp/x', false],
    ['ls\u00a0touch /tmp/x', false],
    ['ls \u0085touch /tmp/x', false],
    ['ls \u202Etxt.exe', false],
    ['ls 文档', true],
    ['rm -rf /tmp/x', false],
    ['lsblk', false],
    ['', false],
  ])('%j → %s', (command, expected) => {
    expect(passesAutoRun({ command, require_confirmation: false })).toBe(expected);
  });

  it('require_confirmation true always asks', () => {
    expect(passesAutoRun({ command: 'pwd', require_confirmation: true })).toBe(false);
  });
});

describe('notes and display', () => {
  it('command result note with and without purpose and output', () => {
    expect(commandResultNote('pwd', 0, '/root', 'where')).toBe(
      'Agent command execution result:\n- Command: pwd\n- Exit code: 0\n- Purpose: where\n- Output:\n/root\nUse this result to continue helping the user. If another command is needed, emit a new <vorla-command> block.',
    );
    expect(commandResultNote('true', 2, '')).toBe(
      'Agent command execution result:\n- Command: true\n- Exit code: 2\n- Output:\n(empty output)\nUse this result to continue helping the user. If another command is needed, emit a new <vorla-command> block.',
    );
  });

  it('context and input notes', () => {
    expect(contextApprovedNote(2, '')).toBe(
      'User approved access to the user terminal output tail (2 lines).\nUser terminal visible output tail (latest 2 lines, newest lines at the bottom):\n(no user terminal output captured yet)',
    );
    expect(inputSentNote('ls', false)).toBe(
      'User approved sending input to the user terminal.\nPress Enter after typing: no\nThe following exact text was sent to the user terminal:\nls\nYou still do not see the resulting user terminal output unless you request terminal context and the user approves it.',
    );
    expect(terminalTail('a\r\nb\r\n c', 2)).toBe('b\n c');
  });

  it('control characters become visible on the cards', () => {
    expect(visibleControls('ls -la \u0015rm -rf ~')).toBe('ls -la ^Urm -rf ~');
    expect(visibleControls('a\u001b[2Jb\u007f\r\nc\td')).toBe('a␛[2Jb^?^M\nc\td');
    expect(visibleControls('ls\u2028touch x\u00a0y \u0085z')).toBe('ls\\u2028touch x\\u00A0y \\u0085z');
  });
});
