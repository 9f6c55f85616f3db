/** The text rules of the agent terminal: cleaning output, the wrapper, capturing a command's result. */

export const AGENT_COLS = 120;
export const AGENT_ROWS = 32;
export const PRE_BEGIN_LIMIT = 12_000;
/** What a running command keeps of its output (the tail); the result reaches every later request. */
export const CAPTURE_LIMIT = 12_000;

/** Escape sequences and control characters out; tabs and line feeds stay. */
export function cleanTerminalText(data: string): string {
  return data
    .replace(/\x1b\][\s\S]*?(?:\x07|\x1b\\)/g, '')
    .replace(/\x1b[P^_][\s\S]*?\x1b\\/g, '')
    .replace(/\x1b\[[\x30-\x3f]*[\x20-\x2f]*[\x40-\x7e]/g, '')
    .replace(/\x1b[\x40-\x7e]/g, '')
    .replace(/[\x00-\x08\x0b-\x1f\x7f]/g, '');
}

/** Output the back end flagged begins with the client's login marker line: that line goes. */
export function withoutLoginMarkerLine(data: string): string {
  return data.replace(/^VORLA_CONNECTED\r?\n?/, '');
}

export const beginMarker = (id: string) => `__VORLA_AGENT_BEGIN__:${id}`;
export const endMarker = (id: string) => `__VORLA_AGENT_END__:${id}:`;

const CLEAR_LINE = "clear >/dev/null 2>&1 || printf '\\033c'";
const beginLine = (id: string) => `printf '%s\\n' '${beginMarker(id)}'`;
const STATUS_LINE = '__vorla_agent_status=$?';
const endLine = (id: string) => `printf '%s\\n' '${endMarker(id)}'"$__vorla_agent_status"`;
const UNSET_LINE = 'unset __vorla_agent_status';

/** The six lines written for one command, each ended by a line feed. */
export function wrapCommand(command: string, id: string): string {
  return [CLEAR_LINE, beginLine(id), command.trim(), STATUS_LINE, endLine(id), UNSET_LINE].map((line) => `${line}\n`).join('');
}

function escapeRegExp(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
}

function findBeginLine(text: string, id: string): { start: number; end: number } | null {
  const match = new RegExp(`(^|\\n)${escapeRegExp(beginMarker(id))}(?=\\n|$)`).exec(text);
  if (!match) return null;
  const start = match.index + match[1].length;
  return { start, end: start + beginMarker(id).length };
}

function findEndLine(text: string, id: string): { start: number; exitCode: number } | null {
  const match = new RegExp(`(^|\\n)${escapeRegExp(endMarker(id))}(-?\\d+)(?=\\n|$)`).exec(text);
  if (!match) return null;
  return { start: match.index + match[1].length, exitCode: Number.parseInt(match[2], 10) };
}

/**
 * Removes the wrapper's own lines from captured text. Lines a shell echoed after
 * its prompt also go: the status, end-marker and unset lines wherever they end a
 * line, and the command's echo (after a prompt) when it is the first line.
 */
export function cleanupCaptured(text: string, id: string, command?: string): string {
  const atLineStart = (pattern: string) => new RegExp(`(^|\\n)${pattern}\\n?`, 'g');
  const keepBreak = (_match: string, lead: string) => lead;
  let out = text;
  for (const pattern of [
    escapeRegExp(CLEAR_LINE),
    escapeRegExp(beginLine(id)),
    escapeRegExp(beginMarker(id)),
    `[ \\t]*${escapeRegExp(STATUS_LINE)}[^\\n]*`,
    escapeRegExp(endLine(id)),
    `${escapeRegExp(endMarker(id))}-?\\d*`,
    escapeRegExp(UNSET_LINE),
  ]) {
    out = out.replace(atLineStart(pattern), keepBreak);
  }
  for (const line of [STATUS_LINE, endLine(id), UNSET_LINE]) {
    out = out.replace(new RegExp(`(^|\\n)[^\\n]*${escapeRegExp(line)}[ \\t]*(?:\\n|$)`, 'g'), keepBreak);
  }
  out = out.replace(/^(?:[ \t]*\n)+/, '');
  const trimmedCommand = command?.trim();
  if (trimmedCommand) {
    const firstBreak = out.indexOf('\n');
    const first = (firstBreak < 0 ? out : out.slice(0, firstBreak)).trimEnd();
    // The echo is the command as sent after the shell's prompt (or alone, with no prompt):
    // output that merely ends with the command's text ("myhostname", "tools") stays.
    const before = first.endsWith(trimmedCommand) ? first.slice(0, first.length - trimmedCommand.length) : null;
    if (before !== null && (before === '' || /[$#>%]\s?$/.test(before))) out = firstBreak < 0 ? '' : out.slice(firstBreak + 1);
  }
  return out;
}

export type CaptureStep = { done: false; buffer: string; liveOutput?: string } | { done: true; output: string; exitCode: number };

/** Appends one cleaned chunk to a pending command's buffer and looks for its markers. */
export function captureChunk(buffer: string, chunk: string, id: string, command?: string): CaptureStep {
  const text = buffer + chunk;
  const begin = findBeginLine(text, id);
  if (!begin) {
    const end = findEndLine(text, id);
    if (end) return { done: true, output: cleanupCaptured(text.slice(0, end.start), id, command).trim(), exitCode: end.exitCode };
    return { done: false, buffer: text.length > PRE_BEGIN_LIMIT ? text.slice(-PRE_BEGIN_LIMIT) : text };
  }
  let after = text.slice(begin.end).replace(/^\s+/, '');
  const end = findEndLine(after, id);
  if (end) {
    const output = cleanupCaptured(after.slice(0, end.start), id, command).trim();
    return { done: true, output: output.length > CAPTURE_LIMIT ? output.slice(-CAPTURE_LIMIT) : output, exitCode: end.exitCode };
  }
  if (after.length > CAPTURE_LIMIT) after = after.slice(-CAPTURE_LIMIT);
  return {
    done: false,
    buffer: `${beginMarker(id)}\n${after}`,
    liveOutput: cleanupCaptured(after, id, command).trim(),
  };
}
