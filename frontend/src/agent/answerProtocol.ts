/**
 * Answer blocks in the model's markdown: an opening tag, a JSON body and the
 * closing tag, for commands to run in the agent terminal, requests to read the
 * user's terminal and requests to type into it.
 */
import { hasHiddenCharacters, visibleText } from '../shell/visibleText';

export const COMMAND_TAG = 'vorla-command';
export const CONTEXT_TAG = 'vorla-terminal-context';
export const INPUT_TAG = 'vorla-user-terminal-input';

export interface CommandProposal {
  command: string;
  description?: string;
  require_confirmation: boolean;
}

export interface TerminalContextRequest {
  last_n_lines: number;
}

export interface UserTerminalInputRequest {
  text: string;
  description?: string;
  press_enter: boolean;
}

function blockPattern(tag: string): RegExp {
  return new RegExp(`<${tag}>([\\s\\S]*?)</${tag}>`, 'gi');
}

function parseBody(body: string): { ok: true; value: unknown } | { ok: false } {
  try {
    return { ok: true, value: JSON.parse(body.trim()) };
  } catch {
    return { ok: false };
  }
}

/** Removes every block of the tag; gives the trimmed rest and the parsed bodies in order. */
function extractBlocks(text: string, tag: string): { text: string; bodies: unknown[] } {
  const bodies: unknown[] = [];
  const rest = text.replace(blockPattern(tag), (_whole, body: string) => {
    const parsed = parseBody(body);
    if (parsed.ok) bodies.push(parsed.value);
    return '';
  });
  return { text: rest.trim(), bodies };
}

function record(value: unknown): Record<string, unknown> | undefined {
  return value !== null && typeof value === 'object' && !Array.isArray(value) ? (value as Record<string, unknown>) : undefined;
}

function optionalText(value: unknown): string | undefined {
  if (typeof value !== 'string') return undefined;
  const trimmed = value.trim();
  return trimmed === '' ? undefined : trimmed;
}

function elements(body: unknown): unknown[] {
  return Array.isArray(body) ? body : [body];
}

export function extractCommands(text: string): { text: string; items: CommandProposal[] } {
  const { text: rest, bodies } = extractBlocks(text, COMMAND_TAG);
  const items: CommandProposal[] = [];
  for (const element of bodies.flatMap(elements)) {
    const entry = record(element);
    if (!entry || typeof entry.command !== 'string') continue;
    const description = optionalText(entry.description);
    items.push({
      command: entry.command.trim(),
      ...(description !== undefined ? { description } : {}),
      require_confirmation: entry.require_confirmation === true,
    });
  }
  return { text: rest, items };
}

export function extractContextRequests(text: string): { text: string; items: TerminalContextRequest[] } {
  const { text: rest, bodies } = extractBlocks(text, CONTEXT_TAG);
  const items: TerminalContextRequest[] = [];
  for (const body of bodies) {
    const entry = record(body);
    if (!entry) continue;
    const raw = entry.last_n_lines;
    const value = typeof raw === 'number' ? raw : typeof raw === 'string' && raw.trim() !== '' ? Number(raw) : NaN;
    if (!Number.isFinite(value)) continue;
    items.push({ last_n_lines: Math.min(1000, Math.max(1, Math.floor(value))) });
  }
  return { text: rest, items };
}

export function extractInputRequests(text: string): { text: string; items: UserTerminalInputRequest[] } {
  const { text: rest, bodies } = extractBlocks(text, INPUT_TAG);
  const items: UserTerminalInputRequest[] = [];
  for (const element of bodies.flatMap(elements)) {
    const entry = record(element);
    if (!entry || typeof entry.text !== 'string' || entry.text === '') continue;
    const description = optionalText(entry.description);
    items.push({
      text: entry.text,
      ...(description !== undefined ? { description } : {}),
      press_enter: entry.press_enter === true,
    });
  }
  return { text: rest, items };
}

/** What the markdown view shows: the answer without any of its blocks. */
export function visibleAnswerText(content: string): string {
  return extractInputRequests(extractContextRequests(extractCommands(content).text).text).text;
}

export interface AnswerItems {
  commands: CommandProposal[];
  contexts: TerminalContextRequest[];
  inputs: UserTerminalInputRequest[];
}

export function answerItems(content: string): AnswerItems {
  return {
    commands: extractCommands(content).items,
    contexts: extractContextRequests(content).items,
    inputs: extractInputRequests(content).items,
  };
}

export function commandKey(messageId: string, index: number, proposal: CommandProposal): string {
  return `${messageId}:${index}:${proposal.command}`;
}

export function contextKey(messageId: string, index: number, request: TerminalContextRequest): string {
  return `${messageId}:terminal-context:${index}:${request.last_n_lines}`;
}

export function inputKey(messageId: string, index: number, request: UserTerminalInputRequest): string {
  return `${messageId}:user-terminal-input:${index}:${request.text}:${request.press_enter ? 'enter' : 'type'}`;
}

const READ_ONLY_COMMANDS = new Set(['ls', 'pwd', 'whoami', 'id', 'uname', 'hostname', 'date']);
// Shell syntax, quotes and escapes (an unbalanced quote leaves the shell waiting for its end),
// every C0 control (a ^U would wipe the visible line), DEL and history expansion.
const REFUSED = /[|&;<>$(){}`!'"\\\x00-\x1f\x7f]/;

/** True when the proposal may run without the user's click. */
export function passesAutoRun(proposal: CommandProposal): boolean {
  if (proposal.require_confirmation) return false;
  const command = proposal.command.trim();
  // A hidden character could make the card read otherwise than what the shell gets.
  if (command === '' || REFUSED.test(command) || hasHiddenCharacters(command)) return false;
  const words = command.split(/\s+/);
  const first = words[0].toLowerCase();
  if (!READ_ONLY_COMMANDS.has(first)) return false;
  const args = words.slice(1);
  // With arguments these two change the system (hostname NAME, date -s …).
  if (first === 'hostname') return args.length === 0;
  if (first === 'date') return args.length === 0 || (args.length === 1 && args[0].startsWith('+'));
  return true;
}

/** Control and hidden characters made visible for the approval cards (line breaks and tabs kept). */
export function visibleControls(text: string): string {
  return visibleText(text).replace(/[\x00-\x08\x0b-\x1f\x7f]/g, (char) => {
    const code = char.charCodeAt(0);
    if (code === 0x1b) return '␛';
    if (code === 0x7f) return '^?';
    return `^${String.fromCharCode(code + 64)}`;
  });
}

/** A: the result of a command the agent ran. */
export function commandResultNote(command: string, exitCode: number, output: string, description?: string): string {
  return [
    'Agent command execution result:',
    `- Command: ${command}`,
    `- Exit code: ${exitCode}`,
    ...(description ? [`- Purpose: ${description}`] : []),
    '- Output:',
    output === '' ? '(empty output)' : output,
    'Use this result to continue helping the user. If another command is needed, emit a new <vorla-command> block.',
  ].join('\n');
}

/** A: a command the agent meant to run that failed before it ended. */
export function commandFailedNote(command: string, error: string, description?: string): string {
  return [
    'Agent command execution failed:',
    `- Command: ${command}`,
    ...(description ? [`- Purpose: ${description}`] : []),
    `- Error: ${error}`,
    'Take this failure into account. If another command is needed, emit a new <vorla-command> block.',
  ].join('\n');
}

/** B: the user let the agent read the tail of their terminal. */
export function contextApprovedNote(lines: number, tail: string): string {
  return [
    `User approved access to the user terminal output tail (${lines} lines).`,
    `User terminal visible output tail (latest ${lines} lines, newest lines at the bottom):`,
    tail === '' ? '(no user terminal output captured yet)' : tail,
  ].join('\n');
}

/** C */
export function contextDeniedNote(lines: number): string {
  return `User denied access to the requested user terminal output tail (${lines} lines). Continue without user terminal output.`;
}

/** D */
export function inputSentNote(text: string, pressEnter: boolean, description?: string): string {
  return [
    'User approved sending input to the user terminal.',
    ...(description ? [`Purpose: ${description}`] : []),
    `Press Enter after typing: ${pressEnter ? 'yes' : 'no'}`,
    'The following exact text was sent to the user terminal:',
    text,
    'You still do not see the resulting user terminal output unless you request terminal context and the user approves it.',
  ].join('\n');
}

/** E */
export const INPUT_DENIED_NOTE = 'User denied the request to send input to the user terminal. Continue without sending input there.';

/** The last `count` lines of a terminal buffer, carriage returns removed, trimmed. */
export function terminalTail(buffer: string, count: number): string {
  return buffer.replace(/\r/g, '').split('\n').slice(-count).join('\n').trim();
}
